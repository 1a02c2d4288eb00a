/*
 * Turns a HAL status into either success or an error text that names the failed step and shows the
 * status as a number and as four characters.
 */
#include <cstdint>
#include <string>

#include "capture/process_tap.hpp"

namespace capture::process_tap {

namespace {

// The status's four bytes, big-endian, with anything but visible ASCII shown as '.'.
std::string four_char_code(hal::Status status) {
  const auto bits = static_cast<std::uint32_t>(status);
  std::string code;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((bits >> shift) & 0xFFu);
    code.push_back(byte >= 0x21 && byte <= 0x7E ? static_cast<char>(byte) : '.');
  }
  return code;
}

}  // namespace

// With "start" and 560947818 (0x216F626A) the text is "start failed: OSStatus 560947818 ('!obj')".
std::expected<void, std::string> ck(std::string_view what, hal::Status status) {
  if (status == hal::kNoError) return {};
  std::string text(what);
  text += " failed: OSStatus ";
  text += std::to_string(status);
  text += " ('";
  text += four_char_code(status);
  text += "')";
  return std::unexpected(std::move(text));
}

}  // namespace capture::process_tap
