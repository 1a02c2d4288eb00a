/*
 * Parses semantic versions, orders them and writes them back as text. Parsing cuts off build
 * metadata, then the pre-release, and checks the three core numbers and the identifier lists
 * separately. Two orderings share one identifier comparison: precedence leaves build metadata out,
 * and the release order uses it to break ties. Identifiers are kept as text, so they have no size
 * limit and print exactly as they were read, while the core numbers must fit in 64 bits.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace shell::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> numeric(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return std::unexpected(std::string(what) + " version is not a number");
  if (part.size() > 1 && part[0] == '0') return std::unexpected(std::string(what) + " version has a leading zero");
  std::uint64_t n = 0;
  // The text is all digits by now, so the only error left is a value above 64 bits.
  if (std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc{})
    return std::unexpected(std::string(what) + " version is too large");
  return n;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The callers rely on this to refuse stray dots. The views point into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

Result<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (auto id : split(s, '.')) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    if (!is_identifier(id)) return std::unexpected(std::string("invalid ") + what + " identifier \"" + std::string(id) + "\"");
    // Numeric pre-release identifiers are compared as numbers, so "01" would be ambiguous.
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected("pre-release identifier \"" + std::string(id) + "\" has a leading zero");
    out.emplace_back(id);
  }
  return out;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Without its leading zeros the longer number is the larger; this also handles numbers
    // beyond 64 bits. Only build metadata may have leading zeros: "7" and "007" are the same
    // number but not the same text, and only the same text may compare equal, so the one
    // with more zeros comes after.
    const auto value = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size() - 1)); };
    // The value of "007" is "7", and that of "000" is "0", because the last digit is always kept.
    const auto x = value(a), y = value(b);
    // With equal lengths, comparing the digits as text gives the numeric order: "10" beats "9" by
    // length, "12" beats "10" by text.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (const auto c = x.compare(y) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  // Exactly one of the two is numeric here, and the numeric one is the lower.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Identifier by identifier; when one list runs out first, the shorter is the lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto fail = [&](const std::string& why) -> Result<Version> {
    return std::unexpected("invalid semantic version \"" + std::string(text) + "\": " + why);
  };
  std::string_view rest = text;
  std::string_view build, pre;
  // Build metadata is cut off first because it may contain hyphens: in "1.0.0+a-b" the hyphen
  // belongs to the build, not to a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return fail("empty build metadata");
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
  // pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return fail("empty pre-release");
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return fail("expected major.minor.patch");
  Version v;
  const struct {
    std::uint64_t* field;
    const char* name;
  } parts[] = {{&v.major, "major"}, {&v.minor, "minor"}, {&v.patch, "patch"}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = numeric(core[i], parts[i].name);
    if (!n) return fail(n.error());
    *parts[i].field = *n;
  }
  if (!pre.empty()) {
    auto ids = identifiers(pre, true);
    if (!ids) return fail(ids.error());
    v.pre = std::move(*ids);
  }
  if (!build.empty()) {
    auto ids = identifiers(build, false);
    if (!ids) return fail(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

Result<Version> parse_release_version(std::string_view text) {
  // A text of nothing but "v"s, or an empty one, becomes empty here and is refused by the parser.
  return parse_version(text.substr(std::min(text.find_first_not_of('v'), text.size())));
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // False sorts before true, so the version that has a pre-release is the lower: 1.0.0-rc.1 comes
  // before 1.0.0. Two plain releases are equal. An ordinary list comparison would put the empty
  // list first, the wrong way round.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering release_order(const Version& a, const Version& b) {
  if (auto c = precedence(a, b); c != 0) return c;
  // An empty list is the shorter one, so a version without build metadata comes before the same
  // version with some.
  return compare_identifiers(a.build, b.build);
}

std::string to_string(const Version& v) {
  auto out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  const auto join = [&](char lead, const std::vector<std::string>& ids) {
    // The lead character goes before the first identifier and dots before the rest; an empty list
    // adds nothing, not even the lead.
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? lead : '.') + ids[i];
  };
  join('-', v.pre);
  join('+', v.build);
  return out;
}

bool same_version(std::string_view a, std::string_view b) {
  const auto x = parse_release_version(a), y = parse_release_version(b);
  // Both must parse, so two identical invalid texts do not match.
  return x && y && *x == *y;
}

}  // namespace shell::updater
