// Prints an xdg-activation token, asked for as a desktop's launcher or tray asks for one:
// KWin grants one without a focused surface only to a client it trusts, which a desktop
// entry naming this executable with X-KDE-Wayland-Interfaces=org_kde_plasma_window_management
// makes this program.
//   halvorine_activation_token APP_ID
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

namespace {

struct State {
  xdg_activation_v1* activation = nullptr;
  std::string token;
  bool done = false;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
    static_cast<State*>(data)->activation =
        static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{global, global_remove};

void token_done(void* data, xdg_activation_token_v1*, const char* token) {
  auto* state = static_cast<State*>(data);
  state->token = token;
  state->done = true;
}
const xdg_activation_token_v1_listener kToken{token_done};

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(wl_display_connect(nullptr),
                                                                        &wl_display_disconnect);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  State state;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistry, &state);
  wl_display_roundtrip(display.get());
  if (!state.activation) {
    std::fprintf(stderr, "the compositor offers no xdg_activation_v1\n");
    return 1;
  }
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(state.activation);
  xdg_activation_token_v1_add_listener(token, &kToken, &state);
  if (argc > 1) xdg_activation_token_v1_set_app_id(token, argv[1]);
  xdg_activation_token_v1_commit(token);
  while (!state.done && wl_display_dispatch(display.get()) != -1) {
  }
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_destroy(state.activation);
  wl_registry_destroy(registry);
  if (!state.done) return 1;
  std::printf("%s\n", state.token.c_str());
  return 0;
}
