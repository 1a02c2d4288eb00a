/*
 * Round-trips text through the Brotli encoder and brotli_decompress, feeds that function damaged
 * streams, and checks which entry find_asset picks for a path. Both stream tests take their valid
 * input from compress().
 */
#include "core/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // The encoder reads size as the room in out and overwrites it with the length written. Without
  // the resize below, the unused tail would follow the stream as trailing bytes.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, DecompressesWhatWasCompressed) {
  std::string big;
  // Comes to 348,890 bytes: 13 fixed characters a line plus the digits of each number.
  for (int i = 0; i < 20000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";  // > one output chunk
  for (const std::string& text : {std::string(), std::string("<html></html>"), big}) {
    auto out = brotli_decompress(compress(text));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, text);
  }
}

TEST(Assets, ReportsBrokenStreams) {
  auto good = compress("hello hello hello");
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 2);
  auto trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(brotli_decompress(truncated).error(), "brotli stream is truncated");
  EXPECT_EQ(brotli_decompress(trailing).error(), "brotli stream has trailing bytes");
  EXPECT_TRUE(brotli_decompress(garbage).error().starts_with("brotli stream is corrupt"));
}

TEST(Assets, FindsByPath) {
  // The result is compared by address, so it must point into this array, not at a copy. Both "/"
  // and "" mean the index page, while "a.js" without its slash finds nothing.
  const Asset assets[] = {{"/index.html", "text/html", {}}, {"/a.js", "text/javascript", {}}};
  EXPECT_EQ(find_asset(assets, "/a.js"), &assets[1]);
  EXPECT_EQ(find_asset(assets, "/"), &assets[0]);
  EXPECT_EQ(find_asset(assets, ""), &assets[0]);
  EXPECT_EQ(find_asset(assets, "/b.js"), nullptr);
  EXPECT_EQ(find_asset(assets, "a.js"), nullptr);
}

}  // namespace
}  // namespace shell
