/*
 * Finds an embedded file by its request path and unpacks Brotli data into a string. The two
 * functions do not call each other and keep no state between calls.
 */
#include "assets.hpp"

#include <memory>

#include <brotli/decode.h>

namespace shell {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected("brotli decoder could not be created");

  std::string out;
  const std::uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  for (;;) {
    std::uint8_t chunk[16384];
    std::uint8_t* next_out = chunk;
    size_t avail_out = sizeof chunk;
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote, so a call that leaves 384 of the 16384 bytes
    // free appends 16000.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // The decoder stops at the end of its stream, so input left over here is extra data and the
      // output is discarded with an error.
      if (avail_in != 0) return std::unexpected(std::string("brotli stream has trailing bytes"));
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("brotli stream is truncated"));
    return std::unexpected(std::string("brotli stream is corrupt: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& a : assets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace shell
