#pragma once
// Embedded assets: lookup by path and Brotli decompression.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "shell/ipc.hpp"

namespace shell {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The asset for a request path; "" and "/" mean "/index.html". Null when there is none.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace shell
