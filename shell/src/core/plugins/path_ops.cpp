/*
 * Works on paths as plain text, with "/" as the only separator and no look at the disk, so
 * "a/link/.." becomes "a" even where link is a symbolic link. join and resolve each build one
 * string and leave ".", ".." and doubled slashes to normalize; the functions that take a path
 * apart cut the text without normalising it.
 */
#include "path_ops.hpp"

#include <algorithm>

namespace shell::path_ops {

namespace {

std::string_view trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.ends_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the name before it but never another "..": "a/../../b" gives "../b", while
      // "/a/../../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);  // above the root is the root
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  // Walks from the last part back and stops once the path is absolute: "x", "/a", "b" gives "/a/b"
  // and never reads "x".
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
  }
  if (!is_absolute(path)) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  return std::string(trim_trailing_slashes(normalize(path)));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const auto p = trim_trailing_slashes(path);
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(trim_trailing_slashes(p.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  auto p = trim_trailing_slashes(path);
  if (p == "/") return "";
  const auto slash = p.rfind('/');
  auto base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The strict size test keeps a name that is nothing but the extension: ".txt" stays whole.
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const auto base = basename(path);
  const auto dot = base.rfind('.');
  // A leading dot marks no extension, so ".bashrc" gives none, while "a.tar.gz" gives ".gz". ".."
  // needs its own test because its last dot is at index 1.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace shell::path_ops
