/*
 * Builds the JSON objects that describe a pending update and its download's progress; absent
 * optional values stay in the object as null, so the keys don't vary.
 */
#include "updater/page_json.hpp"

namespace shell::updater {

Json update_metadata(const PendingUpdate& u) {
  Json out = Json::object();
  out["currentVersion"] = to_string(u.current);
  out["version"] = to_string(u.release.version);
  // A release without a date or notes still has both keys, holding null.
  out["date"] = u.release.pub_date ? Json(*u.release.pub_date) : Json(nullptr);
  out["body"] = u.release.notes ? Json(*u.release.notes) : Json(nullptr);
  out["rawJson"] = u.release.raw;
  return out;
}

Json started_event(std::optional<std::uint64_t> content_length) {
  return {{"event", "Started"}, {"data", {{"contentLength", content_length ? Json(*content_length) : Json(nullptr)}}}};
}

Json progress_event(std::size_t chunk_length) {
  return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
}

Json finished_event() { return {{"event", "Finished"}}; }

}  // namespace shell::updater
