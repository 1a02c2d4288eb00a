/*
 * Writes gzip-compressed tar archives through libarchive, one header and optional body per
 * TarEntry, in list order. The caller supplies the list, and bundle_entries makes an ordinary one
 * that a test can alter before handing it to write_tar_gz.
 */
#include "tar_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace updater_test {

void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write tar");
  // Indexed by TarEntry::Kind, so the order must follow that enum. A hardlink (value 3) maps to
  // AE_IFREG, as it is the link target set below that makes it a hard link.
  static constexpr mode_t kTypes[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFREG, AE_IFCHR, AE_IFBLK, AE_IFIFO};
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), kTypes[e.kind]);
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    if (e.kind == TarEntry::symlink) archive_entry_set_symlink(entry.get(), e.data.c_str());
    if (e.kind == TarEntry::hardlink) archive_entry_set_hardlink(entry.get(), e.data.c_str());
    if (e.kind == TarEntry::chardev || e.kind == TarEntry::blockdev) archive_entry_set_rdev(entry.get(), 0x0103);
    const bool has_data = e.kind == TarEntry::file;
    // Tar stores the size in the header, ahead of the data, so it must be set before the header is
    // written. For links, data holds the target and not contents, so their size is 0.
    archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a.get(), entry.get());
    if (has_data) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  archive_write_close(a.get());
}

std::vector<TarEntry> bundle_entries(const std::string& top, const std::string& version) {
  return {
      {top + "/", TarEntry::dir, "", 0755},
      {top + "/.bundle", TarEntry::file, "com.example.test " + version + "\n", 0644},
      {top + "/bin/", TarEntry::dir, "", 0755},
      {top + "/bin/app", TarEntry::file, "#!/bin/sh\necho " + version + "\n", 0755},
      {top + "/VERSION", TarEntry::file, version, 0644},
  };
}

}  // namespace updater_test
