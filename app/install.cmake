# `cmake --install <build> --prefix <B>` stages the directory bundle B:
#   B/.bundle                         the marker the shell finds the bundle by
#   B/bin/halvorine-desktop           the executable
#   B/share/applications/<id>.desktop the desktop entry (Exec names the executable; install.sh
#                                     writes the absolute path when it installs the bundle)
#   B/share/icons/hicolor/...         the application icon in every size, and the tray's
#                                     symbolic glyphs (the item's icon theme path)
#   B/share/halvorine-desktop/runtime-packages.txt
#                                     the Debian packages the bundle needs at run time
#   B/libexec/install-update(.key)    the root helper for system-wide updates, and the
#                                     updater key it verifies them with (from the shell)
# Nothing else is installed: the bundle is the executable with what it carries. Without a
# --prefix the bundle is staged in the build tree: a bundle's marker must never land in a
# shared prefix such as /usr/local, whose directory an update would then replace.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/halvorine-desktop CACHE PATH "Where `cmake --install` stages the bundle" FORCE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/config/halvorine_config.cmake)
halvorine_config(HALVORINE_ID identity identifier)
halvorine_config(HALVORINE_DESKTOP_NAME identity productName)
halvorine_config(HALVORINE_DESKTOP_COMMENT identity description)
halvorine_config(HALVORINE_BUNDLE_VERSION identity version)
set(HALVORINE_DESKTOP_EXEC halvorine-desktop)
set(HALVORINE_DESKTOP_ICON ${HALVORINE_ID})
# The app names its windows by its identifier (Wayland app id, X11 class), as this entry is named.
set(HALVORINE_DESKTOP_WMCLASS ${HALVORINE_ID})

set(bundle_staging ${CMAKE_CURRENT_BINARY_DIR}/bundle)
configure_file(${CMAKE_CURRENT_LIST_DIR}/desktop/com.halvorine.desktop.desktop.in
               ${bundle_staging}/${HALVORINE_ID}.desktop @ONLY)
file(WRITE ${bundle_staging}/bundle-marker.new "${HALVORINE_ID} ${HALVORINE_BUNDLE_VERSION}\n")
file(COPY_FILE ${bundle_staging}/bundle-marker.new ${bundle_staging}/bundle-marker ONLY_IF_DIFFERENT)

file(READ ${CMAKE_CURRENT_LIST_DIR}/packages-runtime.txt runtime_list)
string(REGEX REPLACE "#[^\n]*" "" runtime_list "${runtime_list}")
string(REGEX MATCHALL "[^ \t\n]+" HALVORINE_RUNTIME_PACKAGES "${runtime_list}")
list(JOIN HALVORINE_RUNTIME_PACKAGES "\n" runtime_lines)
file(WRITE ${bundle_staging}/runtime-packages.txt.new "${runtime_lines}\n")
file(COPY_FILE ${bundle_staging}/runtime-packages.txt.new ${bundle_staging}/runtime-packages.txt ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/packages-runtime.txt)

install(TARGETS halvorine-desktop RUNTIME DESTINATION bin COMPONENT bundle)
install(FILES ${bundle_staging}/bundle-marker DESTINATION . RENAME .bundle COMPONENT bundle)
install(FILES ${bundle_staging}/${HALVORINE_ID}.desktop DESTINATION share/applications COMPONENT bundle)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor DESTINATION share/icons COMPONENT bundle)
install(FILES ${bundle_staging}/runtime-packages.txt DESTINATION share/halvorine-desktop COMPONENT bundle)
shell_install_helper_key("${HALVORINE_UPDATER_KEY}")
list(JOIN HALVORINE_RUNTIME_PACKAGES " " runtime_words)
install(CODE "message(STATUS \"The bundle needs these Debian packages at run time: ${runtime_words}\")" COMPONENT bundle)
