#!/usr/bin/env bash
# Redraws the tray images and the application icons from generate_icons.cpp and writes the
# bundle's icon.icns (png2icns, Debian's icnsutils) and icon.ico (ImageMagick). Run it after
# changing the artwork and commit the results. The tray's symbolic glyphs
# (app/icons/hicolor/scalable/status/*-symbolic.svg) are outlines of the same shapes, kept by
# hand: change them with the idle glyphs.
set -euo pipefail
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$here/build/icons}
cmake -S "$here" -B "$build" -G Ninja -DHALVORINE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target halvorine_icon_generator
icons=$here/app/icons
"$build/app/tools/icons/halvorine_icon_generator" "$here/app/src/tray/icons" "$icons"
theme=$icons/hicolor
png2icns "$icons/icon.icns" "$theme"/{16x16,32x32,48x48,128x128,256x256,512x512}/apps/com.halvorine.desktop.png >/dev/null
/usr/bin/convert "$theme"/{16x16,24x24,32x32,48x48,64x64,256x256}/apps/com.halvorine.desktop.png "$icons/icon.ico"
