/*
 * Pins the text form of an audio frame, a JSON array of two bytes per sample with the low byte
 * first, by fixed cases and by every 16-bit value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/frame_message.hpp"

namespace {

using halvorine::audio::encode_frame_message;

TEST(FrameMessage, ExactTextForKnownSamples) {
  struct Case {
    std::vector<std::int16_t> samples;
    std::string text;
  };
  // -32767 has the bit pattern of 32769, which is 1 + 256 * 128, hence "[1,128]".
  const Case cases[] = {
      {{1, -1, 256}, "[1,0,255,255,0,1]"},
      {{32767}, "[255,127]"},
      {{-32767}, "[1,128]"},
      {{-32768, 0}, "[0,128,0,0]"},
      {{100, 10}, "[100,0,10,0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_frame_message(c.samples), c.text);
}

// Every 16-bit value survives the page's decoding (low + 256 * high, read as signed).
TEST(FrameMessage, EveryValueRoundTripsThroughJson) {
  std::vector<std::int16_t> all;
  // The counter is an int because a std::int16_t could never exceed 32767 to end the loop.
  for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<std::int16_t>(v));
  const auto bytes = nlohmann::json::parse(encode_frame_message(all)).get<std::vector<int>>();
  ASSERT_EQ(bytes.size(), all.size() * 2);
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Bytes 255 and 255 give 65535, and subtracting 65536 gives -1.
    const int value = bytes[2 * k] + 256 * bytes[2 * k + 1];
    ASSERT_EQ(static_cast<std::int16_t>(value >= 32768 ? value - 65536 : value), all[k]) << k;
  }
}

}  // namespace
