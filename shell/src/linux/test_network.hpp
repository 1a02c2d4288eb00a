#pragma once
// Test builds only (SHELL_TEST_NETWORK; release builds contain none of this): lets a
// test serve pages "from" real host names on loopback, so the grant table meets real origins.
//   SHELL_TEST_PROXY                 an http:// proxy every webview request goes through
//   SHELL_TEST_CERTIFICATE           a PEM certificate file, trusted for exactly the hosts in
//   SHELL_TEST_CERTIFICATE_HOSTS     (comma-separated)
//   SHELL_TEST_MOCK_CAPTURE=1        WebKit's own fake camera and microphone instead of the real
//                                    devices, so tests can ask for a camera on a machine without one
//   SHELL_TEST_SAVE_AS               the user's answer to every download's save dialog, which is then
//                                    not shown: an absolute file path chosen, or empty for Cancel
//   SHELL_TEST_FRAME_GUARD=off       the web-process guard leaves every frame's microphone as the
//                                    engine made it, so a test can show what the guard stops

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace shell::gtk {

void apply_test_network(WebKitWebContext* context, WebKitWebsiteDataManager* data);
void apply_test_capture_devices(WebKitSettings* settings);
// Without SHELL_TEST_SAVE_AS nothing (the dialog asks); else the file URI chosen, or nothing inside
// for Cancel.
std::optional<std::optional<std::string>> test_save_choice();
bool test_frame_guard_off();

}  // namespace shell::gtk
