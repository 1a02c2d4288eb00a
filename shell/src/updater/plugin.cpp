// The updater plug-in: its commands' arguments, and starting it inside the application.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <system_error>

#include "shell/app.hpp"
#include "shell/updater.hpp"
#include "updater/commands.hpp"
#include "updater/page_json.hpp"
#include "updater/platform.hpp"

namespace shell {

// The page's extra request headers: [[name, value], ...], or {name: value, ...}. Absent or
// null is none. Names and values are checked by the HTTP client when the request is made.
struct RequestHeaders {
  updater::Headers list;
};

template <>
struct Value<RequestHeaders> {
  static Json type() { return {{"name", "RequestHeaders"}, {"ts", "[string, string][] | Record<string, string>"}}; }
  static Decoded<RequestHeaders> read(const Json& value, const ArgReader&) {
    constexpr std::string_view expected = "a list of [name, value] string pairs";
    const auto fault = [](std::string text) { return std::unexpected(DecodeError{std::move(text)}); };
    RequestHeaders out;
    if (value.is_object()) {
      for (const auto& [name, v] : value.items()) {
        if (!v.is_string()) return fault(invalid_type(v, "a string header value"));
        out.list.emplace_back(name, v.get<std::string>());
      }
      return out;
    }
    if (!value.is_array()) return fault(invalid_type(value, expected));
    for (const auto& pair : value) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return fault(invalid_type(pair, expected));
      out.list.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
  }
  // Diagnostics show the list as pairs.
  static Json write(const RequestHeaders& headers) {
    Json out = Json::array();
    for (const auto& [name, value] : headers.list) out.push_back({name, value});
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

Headers headers_of(std::optional<RequestHeaders> headers) { return headers ? std::move(headers->list) : Headers{}; }

// Hands a worker's result to the calling page on the main thread, where `finish` turns it into
// the answer (and may add handles to the page's table). A page that has gone in the meantime
// gets nothing, and what the job made is released.
template <class T, class R, class Finish>
Done<T> on_page(Resources& page, Answer<R> answer, Finish finish) {
  return [ref = page.ref(), answer = std::move(answer), finish = std::move(finish)](Result<T> result) mutable {
    ref.post([result = std::move(result), answer = std::move(answer), finish = std::move(finish)](Resources& page) mutable {
      if (!result) return answer.reject(std::move(result.error()));
      if constexpr (std::is_void_v<R>) answer.resolve();
      else answer.resolve(finish(page, std::move(*result)));
    });
  };
}

}  // namespace

CommandTable updater_commands(std::shared_ptr<ServiceSlot> slot) {
  // Every body finds the service first; before the plug-in started there is none.
  const auto service = [slot](auto& answer) -> UpdaterService* {
    if (!slot->service) answer.reject(std::string(kNotStarted));
    return slot->service.get();
  };
  using Download = Sender<DownloadEvent>;
  return {
      command<"headers", "timeout", "proxy", "target", "allowDowngrades">(
          "check",
          [service](std::optional<RequestHeaders> headers, std::optional<std::uint64_t> timeout,
                    std::optional<std::string> proxy, std::optional<std::string> target,
                    std::optional<bool> allow_downgrades, Resources& page,
                    Answer<std::optional<UpdateMetadata>> answer) {
            auto* s = service(answer);
            if (!s) return;
            s->check({headers_of(std::move(headers)), millis(timeout), std::move(proxy), std::move(target),
                      allow_downgrades.value_or(false)},
                     on_page<std::shared_ptr<Pending>>(
                         page, std::move(answer),
                         [](Resources& page, std::shared_ptr<Pending> found) -> std::optional<UpdateMetadata> {
                           if (!found) return std::nullopt;
                           return update_metadata(found->update, page.add(found));
                         }));
          }),
      command<"rid", "onEvent", "headers", "timeout">(
          "download", [service](Handle<Pending> pending, Download on_event, std::optional<RequestHeaders> headers,
                                std::optional<std::uint64_t> timeout, Resources& page, Answer<Handed<Downloaded>> answer) {
            auto* s = service(answer);
            if (!s) return;
            s->download(pending.shared(), {std::move(on_event), headers_of(std::move(headers)), millis(timeout)},
                        on_page<std::shared_ptr<Downloaded>>(
                            page, std::move(answer), [](Resources& page, std::shared_ptr<Downloaded> bytes) {
                              return Handed<Downloaded>{page.add(std::move(bytes))};
                            }));
          }),
      command<"updateRid", "bytesRid">(
          "install", [service](Handle<Pending>, Handle<Downloaded> bytes, Resources& page, Answer<void> answer) {
            auto* s = service(answer);
            if (!s) return;
            (void)page.close(bytes.rid());  // used up, whatever the install's outcome
            s->install(bytes.shared(), on_page<void>(page, std::move(answer), nullptr));
          }),
      command<"rid", "onEvent", "headers", "timeout">(
          "download_and_install",
          [service](Handle<Pending> pending, Download on_event, std::optional<RequestHeaders> headers,
                    std::optional<std::uint64_t> timeout, Resources& page, Answer<void> answer) {
            auto* s = service(answer);
            if (!s) return;
            s->download_and_install(pending.shared(),
                                    {std::move(on_event), headers_of(std::move(headers)), millis(timeout)},
                                    on_page<void>(page, std::move(answer), nullptr));
          }),
  };
}

}  // namespace updater

Plugin updater_plugin(UpdaterSettings settings) {
  auto slot = std::make_shared<updater::ServiceSlot>();
  auto init = [slot, settings = std::move(settings)](App& app) -> Result<void> {
    auto platform = updater::updater_platform(app.installation(), settings);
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
