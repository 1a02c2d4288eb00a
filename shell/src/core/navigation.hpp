#pragma once
// Where a window may go. The window has no address bar, no tabs and no download list, so what a
// page or the user asks of it is decided here, the same on every platform:
// - a new window (a target="_blank" link, window.open, a link dropped on the window) is not
//   opened in the app: an http(s) URL goes to the desktop's default browser, anything else is
//   refused, and so is a new window that no click or key press asked for;
// - the window itself may go anywhere a hosted sign-in takes it, except into the application's
//   own pages (the asset scheme, and the development server in development builds): those hold
//   every local grant and the saved settings, so only a page that is already the application's
//   own, or a page the grant table trusts, may send the window there;
// - a local file never replaces the page.

#include <optional>
#include <string>
#include <string_view>

#include "../platform/navigation.hpp"
#include "shell/context.hpp"

namespace shell {

// `from` is the page the window shows now (what has committed), which is who navigates;
// `shell_loading` is true from the shell's own load of a start page until a page commits, when
// no page exists that could navigate.
NavigationVerdict judge_navigation(const grants::Table& table, const std::optional<std::string>& dev_server_url,
                                   const Caller& from, bool shell_loading, const NavigationRequest& request);

// Whether the page `from` may reach the application's own pages (open them, or load their
// assets): it is one of them or the grant table trusts it; with `shell_loading`, no page is
// shown yet and the shell's own start page is on its way.
bool may_reach_local_pages(const grants::Table& table, const Caller& from, bool shell_loading);

// The page the window shows instead of the engine's error page when a load fails: fixed text,
// nothing of the request in it, no script.
std::string_view load_failed_page();

// Whether a URL may be handed to the desktop's browser: http or https, with a host.
bool opens_outside(std::string_view url);

// Whether a URL leads to a page the application serves itself (any URL on the asset scheme,
// and the development server's origin when one is configured).
bool is_local_url(std::string_view url, const std::optional<std::string>& dev_server_url);

}  // namespace shell
