#pragma once
// A request to take the window somewhere, as the platform reports it, and the verdict it
// carries out (the rules that decide are the core's: core/navigation.hpp).

#include <cstdint>
#include <string_view>

namespace shell {

enum class NavigationKind : std::uint8_t {
  same_window,  // the window (or a frame in it) loads another page
  new_window,   // a link or script asks for a new window
  dropped,      // a link dropped on the window
};

struct NavigationRequest {
  NavigationKind kind;
  std::string_view url;   // where it leads
  bool redirect = false;      // the server answered an earlier request of this navigation with this URL
  bool user_gesture = false;  // a click or key press started it
};

enum class NavigationVerdict : std::uint8_t {
  load,          // the engine goes on as it would
  refuse,        // nothing happens
  open_outside,  // the URL goes to the desktop's default browser; the window stays
};

}  // namespace shell
