/*
 * Turns the argument list into CliOptions or a one-line error. A single pass sorts arguments into
 * positionals and flags, and each flag is looked up in kFlags, whose entry checks and stores its
 * value. Rules that span several arguments, such as --raw excluding a file name, wait until the
 * pass is over, so flags and the file name may come in any order. The first error ends parsing.
 */
#include "options.hpp"

#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

namespace capture::tools {
namespace {

// A duration in seconds: positive, and no more than a day. An hour's WAV is 115 MB; a week
// would overflow the header's 32-bit sizes.
std::expected<double, std::string> parse_seconds(std::string_view flag, const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test stops something the others let through: "5s" parses as 5 but leaves the "s" unread,
  // "nan" parses fully yet passes both range comparisons, and "1e9" is finite but over 86400.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > 24 * 3600)
    return std::unexpected(std::string(flag) + " wants a positive number of seconds up to 86400, not '" + text + "'");
  return value;
}

// One accepted option. When takes_value is false, apply gets an empty string and ignores it.
struct Flag {
  std::string_view name;
  bool takes_value;
  std::function<std::expected<void, std::string>(CliOptions&, const std::string&)> apply;
};

const Flag kFlags[] = {
    {"--seconds", true,
     [](CliOptions& o, const std::string& v) -> std::expected<void, std::string> {
       auto s = parse_seconds("--seconds", v);
       if (!s) return std::unexpected(s.error());
       o.seconds = *s;
       return {};
     }},
    {"--server", true,
     [](CliOptions& o, const std::string& v) -> std::expected<void, std::string> {
       o.server = v;
       return {};
     }},
    {"--max-outage", true,
     [](CliOptions& o, const std::string& v) -> std::expected<void, std::string> {
       auto s = parse_seconds("--max-outage", v);
       if (!s) return std::unexpected(s.error());
       o.max_outage = *s;
       return {};
     }},
    {"--raw", false,
     [](CliOptions& o, const std::string&) -> std::expected<void, std::string> {
       o.raw = true;
       return {};
     }},
    {"--help", false,
     [](CliOptions& o, const std::string&) -> std::expected<void, std::string> {
       o.help = true;
       return {};
     }},
};

}  // namespace

std::expected<CliOptions, std::string> parse_options(const std::vector<std::string>& args) {
  CliOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are too short to be flags, so they count as file names.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    // Only long options may carry a value after "=". The split is at the first "=", so
    // "--server=a=b" gives the value "a=b".
    const bool inline_value = arg.starts_with("--") && arg.find('=') != std::string::npos;
    if (inline_value) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
    }
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags)
      if (f.name == name || (name == "-h" && f.name == "--help")) flag = &f;
    if (!flag) return std::unexpected("unknown option " + arg);
    if (flag->takes_value && !inline_value) {
      if (i + 1 >= args.size()) return std::unexpected(std::string(flag->name) + " needs a value");
      // The next argument is taken whatever it looks like, so "--seconds -3" is refused as a bad
      // number, not as an unknown option. Advancing i keeps the value from being read again as an
      // argument.
      value = args[++i];
    } else if (!flag->takes_value && inline_value) {
      return std::unexpected(std::string(flag->name) + " takes no value");
    }
    // Flags apply in command-line order, so a repeated one overwrites the earlier value.
    if (auto applied = flag->apply(options, value); !applied) return std::unexpected(applied.error());
  }
  // Returns before the file name checks so that --help works alone. A bad option anywhere on the
  // line has still been reported by now.
  if (options.help) return options;
  if (options.raw && !positional.empty()) return std::unexpected("--raw writes to standard output; drop the file name");
  if (!options.raw && positional.size() != 1)
    return std::unexpected(positional.empty() ? "name the WAV file to write (or use --raw)"
                                              : "only one output file, please");
  if (!options.raw) options.output = positional.front();
  return options;
}

}  // namespace capture::tools
