#pragma once
// Writes 16 kHz mono signed 16-bit samples to a WAV file (header sizes patched when
// finished) or raw, little-endian, to standard output.

#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace capture::tools {

inline constexpr std::uint32_t kWavRate = 16000;
inline constexpr std::size_t kWavHeaderBytes = 44;

// The 44-byte header of a 16 kHz mono 16-bit PCM WAV holding `data_bytes` of samples.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t data_bytes);

class PcmWriter {
 public:
  static std::expected<PcmWriter, std::string> create_wav(const std::string& path);
  static PcmWriter raw_stdout();

  // False once a write has failed (the error is kept for finish()).
  bool write(std::span<const std::int16_t> samples);
  std::uint64_t samples_written() const { return bytes_ / 2; }
  // Flushes and, for a WAV, patches the RIFF and data sizes. Reports the first failure.
  std::expected<void, std::string> finish();

 private:
  struct Closer {
    bool owned = true;
    void operator()(std::FILE* f) const {
      if (owned) std::fclose(f);
    }
  };
  PcmWriter(std::FILE* file, bool wav, bool owned);

  std::unique_ptr<std::FILE, Closer> file_;
  bool wav_ = false;
  std::uint64_t bytes_ = 0;
  std::string error_;
};

}  // namespace capture::tools
