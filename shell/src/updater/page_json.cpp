/*
 * Shapes what the page receives from the updater, keeping no state of its own.
 */
#include "updater/page_json.hpp"

namespace shell::updater {

UpdateMetadata update_metadata(const PendingUpdate& u, Rid rid) {
  return {{rid}, to_string(u.current), to_string(u.release.version), u.release.pub_date, u.release.notes, u.release.raw};
}

Json started_event(std::optional<std::uint64_t> content_length) {
  // An unknown length is sent as null, so the contentLength member is present either way.
  return {{"event", "Started"}, {"data", {{"contentLength", content_length ? Json(*content_length) : Json(nullptr)}}}};
}

Json progress_event(std::size_t chunk_length) {
  return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
}

Json finished_event() { return {{"event", "Finished"}}; }

}  // namespace shell::updater
