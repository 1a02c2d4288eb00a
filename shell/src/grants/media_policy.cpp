#include "shell/media_policy.hpp"

#include <algorithm>
#include <array>

namespace shell::grants {

namespace {

// The kinds a page may be granted at all; every other kind is denied outright.
constexpr std::array kFollowMicrophoneGrant{MediaRequest::microphone, MediaRequest::device_labels};

}  // namespace

bool allows_media(const Table& table, std::string_view microphone_follows, MediaRequest request, const Caller& caller) {
  if (microphone_follows.empty()) return false;
  if (std::ranges::find(kFollowMicrophoneGrant, request) == kFollowMicrophoneGrant.end()) return false;
  return allows(table, microphone_follows, caller);
}

}  // namespace shell::grants
