#include "frame_media.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "../gobject.hpp"

namespace shell::web_extension {

namespace {

using gtk::GCharPtr;
using gtk::GObjectPtr;

// Run in the frame's own world while nothing of the page has run there, so every name it reads
// is still the engine's. The refusals keep what they use, so the frame cannot change them later.
// A window that outlives its first document (about:blank followed by a page of the same origin)
// is sealed already and stays so.
constexpr char kSeal[] = R"JS((() => {
  "use strict";
  const reject = Promise.reject.bind(Promise);
  const Refusal = DOMException;
  const refusal = () => new Refusal("Permission denied", "NotAllowedError");
  const getUserMedia = function getUserMedia() { return reject(refusal()); };
  const legacy = function getUserMedia(constraints, success, failure) {
    if (typeof failure === "function") failure(refusal());
  };
  const seal = (type, name, value) => {
    const own = type && Object.getOwnPropertyDescriptor(type.prototype, name);
    if (own && own.configurable)
      Object.defineProperty(type.prototype, name, { value, writable: false, configurable: false, enumerable: true });
  };
  seal(self.MediaDevices, "getUserMedia", getUserMedia);
  seal(self.Navigator, "getUserMedia", legacy);
  seal(self.Navigator, "webkitGetUserMedia", legacy);
})();)JS";

// The frame's origin as its document has it (inherited for about:blank and srcdoc).
std::optional<std::string> origin_of(WebKitFrame* frame, WebKitScriptWorld* world) {
  const GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return std::nullopt;
  const GObjectPtr<JSCValue> origin(jsc_context_evaluate(context.get(), "self.origin", -1));
  if (!origin || !jsc_value_is_string(origin.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(origin.get()));
  return std::string(text.get());
}

// The page's top frame. Deprecated since frames of one page may live in different processes
// under site isolation, which WebKitGTK 2.50 leaves off and the shell does not turn on; with
// it, a top frame this process does not hold is no frame here, and every other frame is sealed.
// Read at each frame rather than remembered: a page restored from the back-forward cache
// brings back its own top document without clearing any window object.
WebKitFrame* top_frame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// An opaque origin ("null") is the same as no other.
bool same_origin(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b && *a != "null";
}

}  // namespace

void guard_frame(WebKitScriptWorld* page_world, WebKitWebPage* page, WebKitFrame* frame,
                 WebKitScriptWorld* reading_world) {
  if (webkit_frame_is_main_frame(frame)) return;
  WebKitFrame* top = top_frame(page);
  if (top && same_origin(origin_of(frame, reading_world), origin_of(top, reading_world))) return;

  const GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, page_world));
  if (!context) return;
  const GObjectPtr<JSCValue> done(jsc_context_evaluate(context.get(), kSeal, -1));
  if (JSCException* thrown = jsc_context_get_exception(context.get())) {
    const GCharPtr text(jsc_exception_to_string(thrown));
    std::fprintf(stderr, "a frame's media guard failed: %s\n", text ? text.get() : "unknown error");
    std::fflush(stderr);
    jsc_context_clear_exception(context.get());
  }
}

}  // namespace shell::web_extension
