/*
 * Compares the version stored by the last start with the running one, calls back to clear browsing
 * data when they differ, then stores the running one. The read must come first, since opening the
 * marker for writing empties it.
 */
#include "version_marker.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace halvorine {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The whole file, or nothing when it cannot be opened or read (a directory, for one).
std::optional<std::string> read_text(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, file.get())) text.append(buf, n);
  // fread returns 0 at the end and on an error alike; without this check a partly read marker
  // would pass for another version.
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  File file(std::fopen(path.c_str(), "wb"));
  if (file) std::fwrite(text.data(), 1, text.size(), file.get());
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For " 1.2\n", first is 1 and the last non-blank is 3, giving 3 characters.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

void check_shell_version(std::optional<std::filesystem::path> data_dir, std::string_view version,
                         const std::function<void()>& clear_main_browsing_data) {
  if (!data_dir) return;
  const auto marker = *data_dir / kVersionMarkerFile;
  // An empty marker file reads as "", not as missing, so it clears for a non-empty version. The
  // callback runs before the rewrite: a start cut short while clearing keeps the old marker and
  // clears again next time.
  if (auto previous = read_text(marker); previous && trim(*previous) != version && clear_main_browsing_data)
    clear_main_browsing_data();
  std::error_code ignored;
  std::filesystem::create_directories(*data_dir, ignored);
  write_text(marker, version);
}

}  // namespace halvorine
