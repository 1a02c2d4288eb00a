#pragma once
// Downloading an update: the body streams to an unnamed temporary file and through the
// signature verifier at once, with a report per chunk for the page's progress events.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "shell/ipc.hpp"
#include "updater/http_client.hpp"
#include "updater/minisign.hpp"
#include "updater/temp_file.hpp"

namespace shell::updater {

// Called on the downloading thread: started once just before the first progress report,
// progress for every chunk, finished once after the last chunk and before the signature is
// checked. An empty body gets only finished.
struct DownloadObserver {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

// GET with "Accept: application/octet-stream" unless the headers name one, over https or plain
// http (the signature, not the transport, vouches for the bytes). A status outside
// 2xx fails with "Download request failed with status: " and the status's code and reason.
// When no verifier could be made (a signature that does not decode, another key), the body
// is still read and the events sent; that error comes after "finished", where a failed
// verification's would. On success the file holds the verified bytes (and their SHA-256);
// on any failure nothing is kept.
Result<TempFile> download_verified(const HttpClient& http, std::string_view url, const RequestOptions& options,
                                   Result<StreamVerifier> verifier, const std::filesystem::path& temp_dir,
                                   const DownloadObserver& observer, const std::atomic<bool>& cancel);

}  // namespace shell::updater
