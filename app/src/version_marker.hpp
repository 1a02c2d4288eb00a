#pragma once
// The version marker: a file in the application data directory holding the version of the
// application that last started. When it names another version, the main webview's browsing
// data is cleared so pages and storage of the old version do not outlive it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace halvorine {

// The application's version, not the shell's (shell_version()): the file's name is older
// than that distinction, and installed copies rely on it.
inline constexpr std::string_view kVersionMarkerFile = "shell-version";

// Never fails: an unresolved directory skips everything; a missing or unreadable marker
// clears nothing; failures to create the directory or write the marker are ignored.
// `clear_main_browsing_data` may be empty (no window "main"). The marker is rewritten on
// every start.
void check_shell_version(std::optional<std::filesystem::path> data_dir, std::string_view version,
                         const std::function<void()>& clear_main_browsing_data);

}  // namespace halvorine
