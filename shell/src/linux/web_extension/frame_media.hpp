#pragma once
// The microphone in frames of another origin. The engine asks the UI process about a capture
// without saying which frame asked, so the UI can only judge the top page; which frames can ask
// at all is settled here, in the web process, as each frame's window object is made and before
// any script of that frame runs.

#include <webkit2/webkit-web-extension.h>

namespace shell::web_extension {

// At window-object-cleared of `frame` in the page's world `page_world`: unless the frame is the
// top page's or of its origin (about:blank and srcdoc frames have the origin they inherit),
// getUserMedia and its legacy forms are replaced, for good, by refusals. Origins are read in
// `reading_world`, an isolated world no page script reaches.
void guard_frame(WebKitScriptWorld* page_world, WebKitWebPage* page, WebKitFrame* frame,
                 WebKitScriptWorld* reading_world);

}  // namespace shell::web_extension
