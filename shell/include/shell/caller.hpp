#pragma once
// Who made a page call, as the shell (not the page) knows it. The grant check, the media policy
// and command bodies all read this one description.

#include <cstdint>
#include <string>

namespace shell {

struct Caller {
  std::string window_label{};
  std::uint64_t webview_id = 0;  // unique for the life of the process; 0 where no webview runs
  std::string url{};             // the committed URL of the calling page
  bool local = false;            // the shell serves that page itself
};

}  // namespace shell
