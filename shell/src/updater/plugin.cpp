// The updater plug-in: its commands' arguments, and starting it inside the application.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <system_error>

#include "shell/app.hpp"
#include "shell/updater.hpp"
#include "updater/commands.hpp"
#include "updater/platform.hpp"

namespace shell {

// The page's extra request headers: [[name, value], ...], or {name: value, ...}. Absent or
// null is none. Names and values are checked by the HTTP client when the request is made.
struct RequestHeaders {
  updater::Headers list;
};

// How a decoded list shows in diagnostics: as pairs.
inline Json diagnostic(const RequestHeaders& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers.list) out.push_back({name, value});
  return out;
}

template <>
struct ArgDecoder<RequestHeaders> {
  static constexpr std::string_view kind = "headers?";
  static Result<RequestHeaders> decode(const ArgReader& in, std::string_view key) {
    auto member = in.member(key);
    if (!member) return std::unexpected(member.error());
    RequestHeaders out;
    const Json* value = *member;
    if (!value || value->is_null()) return out;
    constexpr std::string_view expected = "a list of [name, value] string pairs";
    if (value->is_object()) {
      for (const auto& [name, v] : value->items()) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string header value"));
        out.list.emplace_back(name, v.get<std::string>());
      }
      return out;
    }
    if (!value->is_array()) return std::unexpected(invalid_type(*value, expected));
    for (const auto& pair : *value) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected(invalid_type(pair, expected));
      out.list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
  }
};

namespace updater {
namespace {

std::optional<std::chrono::milliseconds> millis(std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(std::min<std::uint64_t>(*ms, LONG_MAX));
}

// Downloads are kept in unnamed files on the disk the application's data lives on (the
// system's temporary directory is often memory-backed).
std::filesystem::path temp_dir_for(const App& app) {
  std::error_code ec;
  if (auto dir = app.data_dir()) {
    if (std::filesystem::create_directories(*dir, ec), !ec) return *dir;
  }
  return std::filesystem::temp_directory_path(ec);
}

}  // namespace

CommandTable updater_commands(std::shared_ptr<ServiceSlot> slot) {
  // Every body finds the service first; before the plug-in started there is none.
  const auto with_service = [slot](Invoke& call, auto&& fn) {
    if (!slot->service) return call.reject(Json(std::string(kNotStarted)));
    fn(*slot->service);
  };
  return {
      command<"headers", "timeout", "proxy", "target", "allowDowngrades">(
          "check",
          [with_service](RequestHeaders headers, std::optional<std::uint64_t> timeout, std::optional<std::string> proxy,
                         std::optional<std::string> target, std::optional<bool> allow_downgrades, Caller caller,
                         Invoke call) {
            with_service(call, [&](UpdaterService& s) {
              s.check(caller.webview_id,
                      {std::move(headers.list), millis(timeout), std::move(proxy), std::move(target),
                       allow_downgrades.value_or(false)},
                      std::move(call));
            });
          }),
      command<"rid", "onEvent", "headers", "timeout">(
          "download", [with_service](std::uint64_t rid, Channel on_event, RequestHeaders headers,
                                     std::optional<std::uint64_t> timeout, Caller caller, Invoke call) {
            with_service(call, [&](UpdaterService& s) {
              s.download(caller.webview_id, {rid, std::move(on_event), std::move(headers.list), millis(timeout)},
                         std::move(call));
            });
          }),
      command<"updateRid", "bytesRid">(
          "install", [with_service](std::uint64_t update_rid, std::uint64_t bytes_rid, Caller caller, Invoke call) {
            with_service(call, [&](UpdaterService& s) {
              s.install(caller.webview_id, update_rid, bytes_rid, std::move(call));
            });
          }),
      command<"rid", "onEvent", "headers", "timeout">(
          "download_and_install", [with_service](std::uint64_t rid, Channel on_event, RequestHeaders headers,
                                                 std::optional<std::uint64_t> timeout, Caller caller, Invoke call) {
            with_service(call, [&](UpdaterService& s) {
              s.download_and_install(caller.webview_id,
                                     {rid, std::move(on_event), std::move(headers.list), millis(timeout)},
                                     std::move(call));
            });
          }),
  };
}

}  // namespace updater

Plugin updater_plugin(UpdaterSettings settings) {
  auto slot = std::make_shared<updater::ServiceSlot>();
  auto init = [slot, settings = std::move(settings)](App& app) -> Result<void> {
    auto platform = updater::updater_platform(app.installation());
    // An install cut short (a crash, a power cut) left its staging directory behind.
    if (platform.clean_leftovers) platform.clean_leftovers();
    auto service = updater::UpdaterService::create(settings, {app.version(), updater::temp_dir_for(app), std::move(platform)});
    if (!service) return std::unexpected(service.error());
    slot->service = std::move(*service);
    return {};
  };
  return Plugin{"updater", updater::updater_commands(slot), std::move(init)};
}

}  // namespace shell
