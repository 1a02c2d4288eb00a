#pragma once
// What the page receives from the updater: the check's metadata and the download's events.
// Kept apart from reading manifests and downloading, which know nothing of pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/values.hpp"
#include "updater/manifest.hpp"

namespace shell::updater {

struct Pending;  // a check's result as the page holds it (service.hpp)

// The check's answer, members in this order.
struct UpdateMetadata {
  Handed<Pending> rid;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json raw_json;

  static constexpr std::string_view type_name = "UpdateMetadata";
  static constexpr auto fields() {
    return std::tuple{field("rid", &UpdateMetadata::rid),         field("currentVersion", &UpdateMetadata::current_version),
                      field("version", &UpdateMetadata::version), field("date", &UpdateMetadata::date),
                      field("body", &UpdateMetadata::body),       field("rawJson", &UpdateMetadata::raw_json)};
  }
};
UpdateMetadata update_metadata(const PendingUpdate& update, Rid rid = 0);

// The download's events on the page's channel, a Sender<DownloadEvent>.
struct DownloadEvent;
Json started_event(std::optional<std::uint64_t> content_length);
Json progress_event(std::size_t chunk_length);
Json finished_event();

}  // namespace shell::updater

namespace shell {

template <>
struct Value<updater::DownloadEvent> {
  static Json type() {
    return {{"name", "DownloadEvent"}, {"ts",
             "{ event: \"Started\"; data: { contentLength: number | null } } | "
             "{ event: \"Progress\"; data: { chunkLength: number } } | { event: \"Finished\" }"}};
  }
};

}  // namespace shell
