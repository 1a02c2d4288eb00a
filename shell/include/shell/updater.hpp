#pragma once
// The updater plug-in ("updater"): the page checks for an update, downloads it with progress
// events, installs it over the running bundle, and then restarts through the process plug-in.
//
//   plugin:updater|check                 {headers?, timeout?, proxy?, target?, allowDowngrades?}
//                                        -> {"rid", "currentVersion", "version", "date", "body", "rawJson"} | null
//   plugin:updater|download              {rid, onEvent, headers?, timeout?} -> bytesRid
//   plugin:updater|install               {updateRid, bytesRid} -> null (the bytes handle is released)
//   plugin:updater|download_and_install  {rid, onEvent, headers?, timeout?} -> null
//
// "headers" is a list of [name, value] pairs (an object of names to values is read the same
// way), "timeout" is in milliseconds, "proxy" a URL that carries all of this update's traffic.
// Download events on "onEvent": {"event": "Started", "data": {"contentLength": n | null}},
// {"event": "Progress", "data": {"chunkLength": n}} per chunk, then {"event": "Finished"}.
// "rid" and "bytesRid" are handles in the calling page's table (shell/resources.hpp): valid
// only in that page, and released with it (a downloaded update's file goes then).
//
// The platform keys looked up in a release's "platforms" are "linux-x86_64-directory", then
// "linux-x86_64" (only the page's "target" when it gives one); an app installed by its Debian
// package looks up "linux-x86_64-deb" alone and installs the signed .deb through the package
// manager as root. A bundle the user may not replace (installed for all users) is updated by
// its own root helper behind the administrator's prompt, which checks the signature again
// with its own bundle's key (linux/updater/administrator.hpp). Installing replaces the
// running application's directory bundle in one step (see linux/updater/install.hpp), only
// with the release the check found (the bundle's version and the signature's trusted
// comment, which must be the release script's, must match it); the new version runs after
// the page restarts
// the application. A development run, which has no
// bundle, downloads and verifies but installs nothing: install answers "Failed to determine
// updater package extract path.", and only "linux-x86_64" is looked up.
//
// Network and disk work runs on worker threads, never the main thread; events are sent from
// there, and results are handed to the page's table and answered on the main thread. When the
// application ends, requests in flight are cancelled and the workers joined.

#include <string>
#include <vector>

#include "shell/commands.hpp"

namespace shell {

struct UpdaterSettings {
  // URL templates with {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}; each must
  // use https, or the plug-in fails to start. With none, every check fails with "Updater does
  // not have any endpoints set.".
  std::vector<std::string> endpoints;
  // The Base64 of a minisign public key file's text; an undecodable key fails the start.
  std::string pubkey;
#if SHELL_UPDATER_TEST_HOOKS
  // Test builds only (compiled out of release builds): a CA file to trust instead of the
  // system's, and connect-to entries (host:port:address:port) that send the update host to a
  // local server.
  std::string test_ca_file;
  std::vector<std::string> test_connect_to;
  // A program run instead of pkexec for the administrator step (same arguments), so a test
  // can approve or decline the prompt; empty keeps pkexec.
  std::string test_prompt;
#endif
};

// Starting the plug-in checks the settings and, when the application runs from a directory
// bundle, removes what an interrupted install left beside it.
Plugin updater_plugin(UpdaterSettings settings);

}  // namespace shell
