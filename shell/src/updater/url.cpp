#include "updater/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace shell::updater {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringFree {
  void operator()(char* s) const { curl_free(s); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;
using CurlString = std::unique_ptr<char, CurlStringFree>;

}  // namespace

Result<std::string> parse_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string copy(text);
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected("invalid URL \"" + copy + "\": " + curl_url_strerror(rc));
  char* out = nullptr;
  if (auto rc = curl_url_get(url.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK)
    return std::unexpected("invalid URL \"" + copy + "\": " + curl_url_strerror(rc));
  return std::string(CurlString(out).get());
}

std::string url_scheme(std::string_view text) {
  UrlHandle url(curl_url());
  const std::string copy(text);
  char* scheme = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return {};
  return CurlString(scheme).get();
}

}  // namespace shell::updater
