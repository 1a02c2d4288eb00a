/*
 * Streams one response through a signature verifier into a temporary file, and hands the file out
 * only once the signature has passed. The head callback checks the status and records the length,
 * which the first chunk then reports to the observer. Both callbacks work on this function's
 * locals by reference, so they must not be called after it returns.
 */
#include "updater/download.hpp"

namespace shell::updater {

Result<TempFile> download_verified(const HttpClient& http, std::string_view url, const RequestOptions& options,
                                   Result<StreamVerifier> verifier, const std::filesystem::path& temp_dir,
                                   const DownloadObserver& observer, const std::atomic<bool>& cancel) {
  auto file = TempFile::create(temp_dir);
  if (!file) return std::unexpected(file.error());
  std::optional<std::uint64_t> content_length;
  bool started = false;
  // An observer may leave callbacks unset; calling an empty std::function would throw.
  const auto notify = [](const auto& fn, auto... args) {
    if (fn) fn(args...);
  };
  ResponseHandler handler{
      [&](const ResponseHead& head) -> Result<void> {
        if (head.status < 200 || head.status > 299)
          return std::unexpected("Download request failed with status: " + status_text(head));
        content_length = head.content_length;
        return {};
      },
      [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        if (!started) notify(observer.started, content_length);
        started = true;
        notify(observer.progress, chunk.size());
        if (!verifier) return {};  // read to the end for the events; nothing is kept
        verifier->update(chunk);
        return file->append(chunk);
      }};
  // The verifier, not the transport, decides what is kept: plain http may carry the bytes.
  auto transfer = options;
  transfer.allow_http = true;
  auto head = http.get(url, transfer, "application/octet-stream", handler, cancel);
  if (!head) return std::unexpected(head.error());
  notify(observer.finished);
  if (!verifier) return std::unexpected(verifier.error());
  // finish() judges everything passed to update(), so it has to follow the complete transfer.
  if (auto verified = verifier->finish(); !verified) return std::unexpected(verified.error());
  return std::move(*file);
}

}  // namespace shell::updater
