#pragma once
// The update service's release manifest: reading it, deciding whether it is an update, and
// choosing this platform's download.
//
// Two shapes are accepted:
//   {"version", "notes"?, "pub_date"?, "platforms": {"<key>": {"url", "signature"}, ...}}
//   {"version", "notes"?, "pub_date"?, "url", "signature"}
// With "platforms" the top-level "url" and "signature" are ignored. A null member counts as
// absent; members not named here are kept only in the raw JSON.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"
#include "updater/semver.hpp"

namespace shell::updater {

struct DownloadSource {
  std::string url;        // an absolute URL
  std::string signature;  // Base64 of a minisign signature file's text
};

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, canonical form
  // Either the platform table, in the manifest's order, or the single download.
  std::optional<std::vector<std::pair<std::string, DownloadSource>>> platforms;
  std::optional<DownloadSource> download;
  Json raw;  // the manifest exactly as received
};

Result<ReleaseManifest> parse_manifest(Json body);

// Which platform keys a check looks up.
struct PlatformQuery {
  std::string target;                      // the computed target ("linux") or the page's
  std::string arch;                        // "x86_64"
  std::optional<std::string> bundle_type;  // absent for a development run
  bool target_from_page = false;           // a page-given target is the only key tried
  bool generic_key = true;                 // "{target}-{arch}" is tried after the bundle type's
};

// "{target}-{arch}-{bundle_type}" then "{target}-{arch}" (unless !generic_key), or only the
// page's target.
std::vector<std::string> platform_keys(const PlatformQuery& query);

// The manifest's single download, or the first platform key present; otherwise the "not
// found" error for the keys tried.
Result<DownloadSource> choose_download(const ReleaseManifest& release, const PlatformQuery& query);

// Without downgrades: a release later in release_order (build metadata counts). With them:
// any difference at all.
bool is_update(const Version& current, const Version& release, bool allow_downgrades);

struct PendingUpdate {
  Version current;
  ReleaseManifest release;
  DownloadSource download;
};

// The check's steps after a 2xx response: read the manifest, compare the versions, choose the
// download (a missing platform fails even when the release is not newer). No value: no update.
Result<std::optional<PendingUpdate>> evaluate_release(Json body, const Version& current, const PlatformQuery& query,
                                                      bool allow_downgrades);

}  // namespace shell::updater
