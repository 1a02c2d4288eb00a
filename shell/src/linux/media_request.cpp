/*
 * Sorts a WebKit permission request into the policy's kinds by its GObject type, and switches on
 * the media streams that give rise to some of them.
 */
#include "media_request.hpp"

namespace shell::gtk {

grants::MediaRequest media_request_kind(WebKitPermissionRequest* request) {
  using grants::MediaRequest;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    // The tests run from screen to microphone and the first that holds decides, so their order is
    // part of the result.
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request is answered as a whole: audio together with video is a camera request.
    if (webkit_user_media_permission_is_for_display_device(media)) return MediaRequest::screen;
    if (webkit_user_media_permission_is_for_video_device(media)) return MediaRequest::camera;
    if (webkit_user_media_permission_is_for_audio_device(media)) return MediaRequest::microphone;
    return MediaRequest::other;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return MediaRequest::device_labels;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return MediaRequest::geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return MediaRequest::notifications;
  // A request type not tested above is reported as other, which leaves the decision to the policy.
  return MediaRequest::other;
}

void enable_media_capture(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Mock devices would feed pages generated sound and pictures in place of the real hardware.
  webkit_settings_set_enable_mock_capture_devices(settings, FALSE);
}

}  // namespace shell::gtk
