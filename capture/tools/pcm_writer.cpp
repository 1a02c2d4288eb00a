/*
 * Streams 16-bit samples as little-endian bytes, with a WAV header in front unless the output is
 * raw. The header goes out first, each write adds to a byte count, and finish() seeks back to
 * rewrite the header from that count, so finish() belongs after the last write. The first error is
 * kept and makes later writes return false at once, while finish() still tries to patch the header
 * before reporting it.
 */
#include "pcm_writer.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace capture::tools {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Largest data chunk whose RIFF size (data + 36) still fits 32 bits, in whole samples.
constexpr std::uint64_t kMaxWavData = (std::numeric_limits<std::uint32_t>::max() - 36) & ~std::uint64_t{1};

std::string last_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, so it counts the other 36 header bytes plus
  // the samples.
  put32(&h[4], 36 + data_bytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(&h[16], 16);        // fmt chunk size
  put16(&h[20], 1);         // PCM
  put16(&h[22], 1);         // mono
  put32(&h[24], kWavRate);  // frames per second
  put32(&h[28], kWavRate * 2);
  put16(&h[32], 2);  // block align
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], data_bytes);
  return h;
}

PcmWriter::PcmWriter(std::FILE* file, bool wav, bool owned) : file_(file, Closer{owned}), wav_(wav) {}

std::expected<PcmWriter, std::string> PcmWriter::create_wav(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::unexpected(last_error(("cannot create " + path).c_str()));
  PcmWriter w(f, true, true);
  // Sizes stay zero until finish(); a capture cut short by a crash still reads as a WAV.
  const auto header = wav_header(0);
  // The writer already owns the stream here, so returning the error also closes the file.
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size())
    return std::unexpected(last_error(("cannot write " + path).c_str()));
  return w;
}

PcmWriter PcmWriter::raw_stdout() { return PcmWriter(stdout, false, false); }

bool PcmWriter::write(std::span<const std::int16_t> samples) {
  if (!error_.empty()) return false;
  std::size_t n = samples.size();
  if (wav_ && bytes_ + 2 * n > kMaxWavData) {
    // Only the samples that still fit are written, and the stored error makes this call return
    // false even when they all go through.
    n = static_cast<std::size_t>((kMaxWavData - bytes_) / 2);
    error_ = "WAV file full (4 GiB)";
  }
  std::vector<std::uint8_t> le(2 * n);
  for (std::size_t i = 0; i < n; ++i) put16(&le[2 * i], static_cast<std::uint16_t>(samples[i]));
  const std::size_t done = std::fwrite(le.data(), 1, le.size(), file_.get());
  // Counted before the error test, so that after a short write the header can still cover the
  // bytes that were accepted.
  bytes_ += done;
  if (done != le.size() && error_.empty()) error_ = last_error("cannot write output");
  return error_.empty();
}

std::expected<void, std::string> PcmWriter::finish() {
  if (std::fflush(file_.get()) != 0 && error_.empty()) error_ = last_error("cannot write output");
  if (wav_) {
    // A short write can end in the middle of a sample. Clearing the low bit leaves the odd byte
    // out, so 1001 bytes are declared as 1000.
    const auto header = wav_header(static_cast<std::uint32_t>(bytes_ & ~std::uint64_t{1}));
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size() || std::fflush(file_.get()) != 0) {
      if (error_.empty()) error_ = last_error("cannot finish the WAV header");
    }
  }
  if (!error_.empty()) return std::unexpected(error_);
  return {};
}

}  // namespace capture::tools
