// Which media and device requests each page gets, on the application's real grant table and the
// command it ties the microphone to: the microphone and labelled device lists exactly where the
// system-output capture may start, nothing else anywhere.

#include <gtest/gtest.h>

#include <string_view>

#include "grants/grant_table.hpp"
#include "shell/media_policy.hpp"

namespace halvorine {
namespace {

using shell::grants::MediaRequest;

constexpr std::string_view kFollows = kMicrophoneFollows;
constexpr std::string_view kLauncher = "app://localhost/index.html";

bool allows(MediaRequest request, std::string_view label, std::string_view url, bool local,
            std::string_view follows = kFollows) {
  return shell::grants::allows_media(grant_table(), follows, request, {.window_label = std::string(label), .url = std::string(url), .local = local});
}

TEST(MediaPolicy, MicrophoneAndDeviceLabelsOnlyWhereTheCaptureMayStart) {
  const struct {
    std::string_view url, label;
    bool local;
    bool granted;  // microphone and device labels
  } pages[] = {
      {kLauncher, "main", true, true},
      {"https://acme.halvorine.app/room/1?x#y", "main", false, true},
      {"https://a.b.team.pellwick.app/", "main", false, true},
      {"https://halvorine.app/", "main", false, false},  // bare domain
      {"http://acme.halvorine.app/", "main", false, false},
      {"https://acme.halvorine.app:8443/", "main", false, false},
      {"https://x.halvorine.app.evil.test/", "main", false, false},
      {"https://evil.test/", "main", false, false},
      {"about:blank", "main", false, false},
      {"data:text/html,hi", "main", false, false},
      {kLauncher, "other", true, false},  // only the window "main"
      {"https://acme.halvorine.app/", "other", false, false},
      {kLauncher, "main", false, false},  // the URL alone does not make a page local
  };
  for (const auto& p : pages) {
    EXPECT_EQ(allows(MediaRequest::microphone, p.label, p.url, p.local), p.granted) << p.url << " in " << p.label;
    EXPECT_EQ(allows(MediaRequest::device_labels, p.label, p.url, p.local), p.granted) << p.url << " in " << p.label;
    for (auto denied : {MediaRequest::camera, MediaRequest::screen, MediaRequest::geolocation,
                        MediaRequest::notifications, MediaRequest::other})
      EXPECT_FALSE(allows(denied, p.label, p.url, p.local)) << p.url << " kind " << int(denied);
  }
}

TEST(MediaPolicy, NeverWiderThanTheCommandItFollows) {
  ASSERT_EQ(kFollows, "start_remote_tap");
  const std::string_view workspace = "https://acme.halvorine.app/";
  // Tied to a local-only command, remote pages lose the microphone; tied to nothing or to a
  // command nobody is granted, every page does.
  EXPECT_TRUE(allows(MediaRequest::microphone, "main", kLauncher, true, "plugin:app|name"));
  EXPECT_FALSE(allows(MediaRequest::microphone, "main", workspace, false, "plugin:app|name"));
  EXPECT_FALSE(allows(MediaRequest::microphone, "main", kLauncher, true, ""));
  EXPECT_FALSE(allows(MediaRequest::microphone, "main", kLauncher, true, "plugin:window|set_title"));
}

}  // namespace
}  // namespace halvorine
