/*
 * Validates a date-time text in a single left-to-right pass and returns it with its letters in
 * upper case. A cursor holds the position, and each successful read moves it past one field or
 * separator, so the reads must follow the order of the grammar. The first failure ends the parse
 * with a message. Field values are used only for checking; the result is a copy of the input, so
 * the fraction and offset are kept as written.
 */
#include "updater/rfc3339.hpp"

#include <cctype>

namespace shell::updater {
namespace {

// Reads fixed-width digits from the text, one field at a time.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly width digits and checks the value against low and high, both inclusive. The
  // position moves only once all the digits are read, so "5:" for a two-digit field fails without
  // consuming anything.
  Result<int> number(int width, const char* field, int low, int high) {
    if (pos_ + width > text_.size()) return std::unexpected(std::string("the ") + field + " is missing");
    int n = 0;
    for (int i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return std::unexpected(std::string("the ") + field + " is not a " + std::to_string(width) + "-digit number");
      n = n * 10 + (c - '0');
    }
    pos_ += width;
    if (n < low || n > high) return std::unexpected(std::string("the ") + field + " is out of range");
    return n;
  }

  Result<char> one_of(std::string_view allowed, const char* expected) {
    if (pos_ < text_.size() && allowed.find(text_[pos_]) != std::string_view::npos) return text_[pos_++];
    return std::unexpected(std::string("expected ") + expected + " at position " + std::to_string(pos_));
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
    return false;
  }

  // Skips a run of digits of any length and returns how many there were, possibly 0.
  std::size_t digits() {
    auto start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - start;
  }

  bool done() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 does
  // not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<std::string> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  auto year = in.number(4, "year", 0, 9999);
  if (!year) return std::unexpected(year.error());
  if (!in.one_of("-", "'-'")) return std::unexpected(std::string("expected '-' after the year"));
  auto month = in.number(2, "month", 1, 12);
  if (!month) return std::unexpected(month.error());
  if (!in.one_of("-", "'-'")) return std::unexpected(std::string("expected '-' after the month"));
  auto day = in.number(2, "day", 1, 31);
  if (!day) return std::unexpected(day.error());
  // The range check above allows 31 for any month; this one needs the year and month too, so
  // 2023-02-29 is refused here.
  if (*day > days_in_month(*year, *month)) return std::unexpected(std::string("the day is out of range"));
  if (auto t = in.one_of("Tt", "'T'"); !t) return std::unexpected(t.error());
  auto hour = in.number(2, "hour", 0, 23);
  if (!hour) return std::unexpected(hour.error());
  if (!in.one_of(":", "':'")) return std::unexpected(std::string("expected ':' after the hour"));
  if (auto minute = in.number(2, "minute", 0, 59); !minute) return std::unexpected(minute.error());
  if (!in.one_of(":", "':'")) return std::unexpected(std::string("expected ':' after the minute"));
  // 60 is a leap second.
  if (auto second = in.number(2, "second", 0, 60); !second) return std::unexpected(second.error());
  // The fraction is optional, but a point needs at least one digit after it: "30.5Z" passes and
  // "30.Z" fails.
  if (in.take('.') && in.digits() == 0) return std::unexpected(std::string("the fraction of a second is empty"));
  auto zone = in.one_of("Zz+-", "'Z' or an offset");
  if (!zone) return std::unexpected(zone.error());
  if (*zone == '+' || *zone == '-') {
    if (auto h = in.number(2, "offset hour", 0, 23); !h) return std::unexpected(h.error());
    if (!in.one_of(":", "':'")) return std::unexpected(std::string("expected ':' in the offset"));
    if (auto m = in.number(2, "offset minute", 0, 59); !m) return std::unexpected(m.error());
  }
  // Without this check, a valid date followed by other text would be accepted.
  if (!in.done()) return std::unexpected(std::string("unexpected text after the offset"));
  std::string canonical(text);
  // The date before it has a fixed width of ten characters, so index 10 is always the separator.
  canonical[10] = 'T';
  // The grammar allows no letter but the separator and the zone, so this can only change the zone.
  for (char& c : canonical)
    if (c == 'z') c = 'Z';
  return canonical;
}

}  // namespace shell::updater
