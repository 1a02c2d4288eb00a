#pragma once
// What the page receives from the updater, as JSON: the check's metadata and the download's
// events. Kept apart from reading manifests and downloading, which know nothing of pages.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "shell/ipc.hpp"
#include "updater/manifest.hpp"

namespace shell::updater {

// {"currentVersion", "version", "date", "body", "rawJson"}; the caller puts "rid" first.
Json update_metadata(const PendingUpdate& update);

// The download's events on the page's channel.
Json started_event(std::optional<std::uint64_t> content_length);
Json progress_event(std::size_t chunk_length);
Json finished_event();

}  // namespace shell::updater
