/*
 * Turns the update service's JSON into a typed manifest and decides whether it offers an update.
 * `evaluate_release` runs the steps: `parse_manifest` validates the members, `is_update` compares
 * versions, and `choose_download` matches the keys from `platform_keys` against the table.
 * Failures travel up as error texts that name the offending field or platform. Signatures are only
 * required to be present here; their content is not decoded.
 */
#include "updater/manifest.hpp"

#include "updater/rfc3339.hpp"
#include "updater/url.hpp"

namespace shell::updater {
namespace {

// Callers may append where the field was missing, as in "... updater response for platform
// `linux-x86_64`".
std::string not_set(std::string_view field) {
  return "the `" + std::string(field) + "` field was not set on the updater response";
}

// A member's string value; no value when the member is absent or null.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // A wrong type is an error rather than an absent member: a `version` of 5 gives "invalid type
  // for `version`: expected a string, found number".
  if (!it->is_string())
    return std::unexpected("invalid type for `" + std::string(name) + "`: expected a string, found " + it->type_name());
  return it->get<std::string>();
}

Result<DownloadSource> download_source(const Json& object, std::string_view where) {
  auto url = optional_string(object, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected(not_set("url") + std::string(where));
  auto parsed = parse_url(**url);
  if (!parsed) return std::unexpected("invalid value for `url`: " + parsed.error());
  auto signature = optional_string(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected(not_set("signature") + std::string(where));
  // Stores the URL as `parse_url` returned it, not the manifest's own text.
  return DownloadSource{*parsed, **signature};
}

Result<std::vector<std::pair<std::string, DownloadSource>>> platform_table(const Json& platforms) {
  if (!platforms.is_object())
    return std::unexpected(std::string("invalid type for `platforms`: expected an object, found ") + platforms.type_name());
  std::vector<std::pair<std::string, DownloadSource>> table;
  // Every entry is validated, not just the one this machine needs, so a single broken platform
  // makes the whole manifest fail.
  for (const auto& [key, entry] : platforms.items()) {
    if (!entry.is_object())
      return std::unexpected("invalid type for platform `" + key + "`: expected an object, found " + entry.type_name());
    auto source = download_source(entry, " for platform `" + key + "`");
    if (!source) return std::unexpected(source.error());
    table.emplace_back(key, std::move(*source));
  }
  return table;
}

// Two keys give ["a", "b"]; an empty list gives [].
std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

}  // namespace

// On success exactly one of `platforms` and `download` is set, which `choose_download` relies on.
Result<ReleaseManifest> parse_manifest(Json body) {
  if (!body.is_object())
    return std::unexpected(std::string("invalid type for the release JSON: expected an object, found ") + body.type_name());
  ReleaseManifest m;
  auto version = optional_string(body, "version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected(not_set("version"));
  auto parsed = parse_release_version(**version);
  if (!parsed) return std::unexpected("invalid value for `version`: " + parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(body, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto date = optional_string(body, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    auto canonical = parse_rfc3339(**date);
    if (!canonical) return std::unexpected("invalid value for `pub_date`: " + canonical.error());
    // Keeps the canonical form; the text as sent survives in `raw`.
    m.pub_date = std::move(*canonical);
  }

  // An empty object still counts as a platform table. It parses, and the lookup then fails with
  // "not found" instead of falling back to a top-level `url`.
  if (auto it = body.find("platforms"); it != body.end() && !it->is_null()) {
    auto table = platform_table(*it);
    if (!table) return std::unexpected(table.error());
    m.platforms = std::move(*table);
  } else {
    auto single = download_source(body, "");
    if (!single) return std::unexpected(single.error());
    m.download = std::move(*single);
  }
  // Moved last, because the steps above still read from `body`.
  m.raw = std::move(body);
  return m;
}

std::vector<std::string> platform_keys(const PlatformQuery& q) {
  // The page's target is taken as a complete key; no architecture or bundle type is added.
  if (q.target_from_page) return {q.target};
  std::vector<std::string> keys;
  const auto base = q.target + "-" + q.arch;
  if (q.bundle_type) keys.push_back(base + "-" + *q.bundle_type);
  // For linux, x86_64 and bundle type deb the keys are "linux-x86_64-deb", then "linux-x86_64".
  // Without a bundle type the short key is added even when `generic_key` is false, so the list is
  // never empty.
  if (q.generic_key || !q.bundle_type) keys.push_back(base);
  return keys;
}

Result<DownloadSource> choose_download(const ReleaseManifest& release, const PlatformQuery& query) {
  // Dereferencing `download` is valid only because a parsed manifest without a table always has
  // one.
  if (!release.platforms) return *release.download;
  const auto keys = platform_keys(query);
  // Keys form the outer loop, so their order of preference outranks the order of entries in the
  // manifest.
  for (const auto& key : keys)
    for (const auto& [name, source] : *release.platforms)
      if (name == key) return source;
  if (query.target_from_page)
    return std::unexpected("the platform `" + query.target + "` was not found in the response `platforms` object");
  return std::unexpected("None of the fallback platforms `" + quoted_list(keys) +
                         "` were found in the response `platforms` object");
}

bool is_update(const Version& current, const Version& release, bool allow_downgrades) {
  // With 1.2.0 installed and 1.1.0 offered, the result is true only when downgrades are allowed.
  return allow_downgrades ? release != current : release_order(release, current) > 0;
}

Result<std::optional<PendingUpdate>> evaluate_release(Json body, const Version& current, const PlatformQuery& query,
                                                      bool allow_downgrades) {
  auto release = parse_manifest(std::move(body));
  if (!release) return std::unexpected(release.error());
  // Computed while `release` is still whole, but acted on only after the download lookup, so a
  // missing platform is reported for an old release too.
  const bool update = is_update(current, release->version, allow_downgrades);
  auto download = choose_download(*release, query);
  if (!download) return std::unexpected(download.error());
  if (!update) return std::nullopt;
  // `download` is a copy, not a reference into `release`, so both can be moved here.
  return PendingUpdate{current, std::move(*release), std::move(*download)};
}

}  // namespace shell::updater
