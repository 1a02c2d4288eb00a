#pragma once
// Unpacking an update archive: a gzip-compressed tar whose entries all lie under one
// top-level directory, the bundle. That component is dropped, so the bundle's contents land
// directly in the destination.
//
// Nothing may land outside the destination: entries with ".." or absolute names, entries
// outside the one top-level directory, entries written through a symbolic link, symbolic
// links that leave the bundle, hard links, devices, FIFOs and sockets are refused, as is a
// name listed twice. Modes lose group and other write, set-user-id, set-group-id and sticky
// bits; owners are not restored (what root unpacks is root's). libarchive's own secure-extraction checks run as well.

#include <filesystem>

#include "shell/ipc.hpp"

namespace shell::updater {

// Unpacks the archive read from fd (from its start) into dest, which must not exist yet and
// is created. A relative dest is taken from the working directory and every name written is
// relative too (the root helper works inside its own directory that way). On failure dest is
// removed again: nothing is left behind.
Result<void> extract_bundle(int archive_fd, const std::filesystem::path& dest);

}  // namespace shell::updater
