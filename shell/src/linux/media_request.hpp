#pragma once
// What a WebKit permission request asks for, in the words of the media policy
// (shell/media_policy.hpp), and the webview settings that let pages ask at all.

#include <webkit2/webkit2.h>

#include "shell/media_policy.hpp"

namespace shell::gtk {

grants::MediaRequest media_request_kind(WebKitPermissionRequest* request);

// Media streams are off by default in WebKitGTK; with them on, getUserMedia reaches the
// permission-request signal and, once granted, GStreamer's PulseAudio source.
void enable_media_capture(WebKitSettings* settings);

}  // namespace shell::gtk
