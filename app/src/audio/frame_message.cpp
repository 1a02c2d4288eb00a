#include "audio/frame_message.hpp"

#include <array>
#include <cstring>

namespace halvorine::audio {
namespace {

// Each byte value's decimal text followed by a comma, so a sample costs two table copies.
struct ByteText {
  std::array<char, 4> chars{};
  std::uint8_t size = 0;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (int value = 0; value < 256; ++value) {
    ByteText& text = table[value];
    if (value >= 100) text.chars[text.size++] = char('0' + value / 100);
    if (value >= 10) text.chars[text.size++] = char('0' + value / 10 % 10);
    text.chars[text.size++] = char('0' + value % 10);
    text.chars[text.size++] = ',';
  }
  return table;
}

constexpr auto kByteTexts = make_byte_texts();

char* append(char* out, std::uint8_t byte) {
  const ByteText& text = kByteTexts[byte];
  std::memcpy(out, text.chars.data(), 4);  // copy all four; only `size` count
  return out + text.size;
}

}  // namespace

std::string encode_frame_message(std::span<const std::int16_t> samples) {
  if (samples.empty()) return "[]";
  // Room for the worst case ("255,255," per sample); trimmed to the real length below.
  std::string text(2 + samples.size() * 8, '\0');
  char* out = text.data();
  *out++ = '[';
  for (const std::int16_t sample : samples) {
    const auto bits = static_cast<std::uint16_t>(sample);
    out = append(out, static_cast<std::uint8_t>(bits & 0xFF));
    out = append(out, static_cast<std::uint8_t>(bits >> 8));
  }
  out[-1] = ']';  // the last comma closes the array
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

}  // namespace halvorine::audio
