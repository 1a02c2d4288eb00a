#pragma once
// Path texts worked on as POSIX paths, with the rules a page author knows from Node's "path"
// module: nothing touches the file system, "" and "." mean the current directory, and
// normalize keeps a trailing slash.

#include <string>
#include <string_view>
#include <vector>

namespace shell::path_ops {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute, then from `cwd`; normalised, no trailing slash.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
// The last part; `ext` is cut off its end when it ends with it (and is not all of it).
std::string basename(std::string_view path, std::string_view ext = {});
// From the last dot of the last part on (".html"); "" when it has none or only a leading one.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace shell::path_ops
