/*
 * Walks the text one character at a time, taking from the first byte how many must follow and
 * which range the second may have; empty text is valid.
 */
#include "updater/utf8.hpp"

namespace shell::updater {

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned c = *p;
    int extra;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0x80) extra = 0;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;        // overlong
      if (c == 0xED) hi = 0x9F;        // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;        // overlong
      if (c == 0xF4) hi = 0x8F;        // above U+10FFFF
    } else return false;
    // end - p counts the first byte too: E2 82 at the end gives 2 <= 2 and fails before p[2] would
    // be read.
    if (end - p <= extra) return false;  // cut short
    for (int i = 1; i <= extra; ++i) {
      const unsigned b = p[i];
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return false;
    }
    p += extra + 1;
  }
  return true;
}

}  // namespace shell::updater
