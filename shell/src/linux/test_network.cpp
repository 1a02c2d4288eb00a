/*
 * Turns environment variables into WebKit test settings, read afresh on each call, so an unset
 * variable leaves that setting untouched. The proxy is applied on its own, while the certificate
 * needs both its file and its host list.
 */
#include "test_network.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gobject.hpp"

namespace shell::gtk {

void apply_test_network(WebKitWebContext* context, WebKitWebsiteDataManager* data) {
  if (const char* proxy = std::getenv("SHELL_TEST_PROXY")) {
    std::unique_ptr<WebKitNetworkProxySettings, decltype(&webkit_network_proxy_settings_free)> settings(
        webkit_network_proxy_settings_new(proxy, nullptr), &webkit_network_proxy_settings_free);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
  }
  const char* file = std::getenv("SHELL_TEST_CERTIFICATE");
  const char* hosts = std::getenv("SHELL_TEST_CERTIFICATE_HOSTS");
  if (!file || !hosts) return;
  GError* raw = nullptr;
  GObjectPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_file(file, &raw));
  // Ownership is taken before the check below, so the error is freed on either path.
  GErrorPtr error(raw);
  if (!certificate) {
    std::fprintf(stderr, "test certificate %s: %s\n", file, error ? error->message : "unreadable");
    return;
  }
  // "a.test,b.test" becomes two names and a closing null, which ends the loop. Spaces around a
  // comma stay in the name.
  std::unique_ptr<gchar*, decltype(&g_strfreev)> names(g_strsplit(hosts, ",", -1), &g_strfreev);
  for (gchar** host = names.get(); *host; ++host)
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), *host);
}

void apply_test_capture_devices(WebKitSettings* settings) {
  const char* mock = std::getenv("SHELL_TEST_MOCK_CAPTURE");
  if (mock && std::string_view(mock) == "1") webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

std::optional<std::optional<std::string>> test_save_choice() {
  const char* path = std::getenv("SHELL_TEST_SAVE_AS");
  if (!path) return std::nullopt;
  // The outer optional is set and the inner one empty, which is how Cancel differs from an unset
  // variable.
  if (!*path) return std::optional<std::string>();
  const GCharPtr uri(g_filename_to_uri(path, nullptr, nullptr));
  // g_filename_to_uri refuses a relative path, which therefore also reads as Cancel.
  return uri ? std::optional<std::string>(uri.get()) : std::optional<std::string>();
}

bool test_frame_guard_off() {
  const char* guard = std::getenv("SHELL_TEST_FRAME_GUARD");
  return guard && std::string_view(guard) == "off";
}

}  // namespace shell::gtk
