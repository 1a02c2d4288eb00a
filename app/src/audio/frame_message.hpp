#pragma once
// The page-facing audio format: one JSON array of byte values per batch, two per sample,
// low byte first, no white space. Samples 1, -1, 256 give "[1,0,255,255,0,1]".

#include <cstdint>
#include <span>
#include <string>

namespace halvorine::audio {

std::string encode_frame_message(std::span<const std::int16_t> samples);

}  // namespace halvorine::audio
