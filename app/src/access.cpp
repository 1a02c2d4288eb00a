/*
 * Runs the cheap checks first, window, locality, then command name, so the page URL is matched
 * only for a remote call that passes them.
 */
#include "access.hpp"

#include <algorithm>
#include <string>

#include "shell/origin.hpp"

namespace halvorine {

bool interim_access(const shell::CallSite& site, std::string_view product_domain, std::string_view sister_domain) {
  if (site.window_label != kMainWindow) return false;
  if (site.local) return true;
  if (std::ranges::find(kRemoteCommands, site.command) == kRemoteCommands.end()) return false;
  for (auto domain : {product_domain, sister_domain}) {
    // A bare domain example.com becomes the host pattern *.example.com.
    const auto host = "*." + std::string(domain);
    if (shell::matches({"https", host}, site.url)) return true;
  }
  return false;
}

}  // namespace halvorine
