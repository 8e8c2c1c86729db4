/*
 * Checks the icon that NewFavicon serves: first the response to several HTTP methods, then the
 * bytes of the body, field by field and pixel by pixel. Small helpers read the body by its fixed
 * layout: a 22-byte directory, a 40-byte info header, the pixels from offset 62 and the
 * transparency mask from 4158. Each test builds its own icon, so no state passes between them.
 */
#include "server/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace plumeter::server {
namespace {

constexpr int kSide = 32;
constexpr std::size_t kPixelsAt = 62;
// The pixels take 32 * 32 * 4 = 4096 bytes, so the mask starts at 62 + 4096.
constexpr std::size_t kMaskAt = 4158;

// Reads a little-endian number of up to four bytes, from its highest byte down: A8 10 00 00 gives
// 0x10A8, or 4264. The cast to an unsigned byte keeps a char of 0x80 or more from spilling sign
// bits into the higher bytes.
std::uint32_t le(const std::string& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

struct Pixel {
  std::uint8_t blue, green, red, alpha;
};

// `row` counts from the top of the picture; the file stores the bottom row first.
Pixel pixelAt(const std::string& ico, int row, int col) {
  // Row 0 lies 31 rows into the pixel data, at 62 + 31 * 32 * 4 = 4030.
  std::size_t at = kPixelsAt + (static_cast<std::size_t>(kSide - 1 - row) * kSide + col) * 4;
  return {static_cast<std::uint8_t>(ico[at]), static_cast<std::uint8_t>(ico[at + 1]),
          static_cast<std::uint8_t>(ico[at + 2]), static_cast<std::uint8_t>(ico[at + 3])};
}

// Mask rows run bottom up too, 4 bytes each, with the leftmost pixel in the top bit: column 10 is
// bit 5 of its row's second byte.
bool maskBit(const std::string& ico, int row, int col) {
  auto byte = static_cast<std::uint8_t>(ico[kMaskAt + (kSide - 1 - row) * 4 + col / 8]);
  return (byte >> (7 - col % 8)) & 1;
}

TEST(Favicon, IsServedWhateverTheMethod) {
  auto icon = NewFavicon();
  // 62 bytes of headers, 4096 of pixels and 32 * 4 = 128 of mask.
  ASSERT_EQ(icon->body().size(), 4286u);
  using boost::beast::http::verb;
  for (const verb method : {verb::get, verb::head, verb::post, verb::put}) {
    SCOPED_TRACE(std::string_view(to_string(method)));
    const http::Request r(method, "/favicon.ico", 11);
    const http::Response w = icon->ServeHTTP(r);
    EXPECT_EQ(w.result_int(), 200u);
    EXPECT_EQ(w[boost::beast::http::field::content_type], "image/x-icon");
    EXPECT_EQ(w.body(), icon->body());
  }
}

TEST(Favicon, HeadersDescribeOne32x32ImageAt32Bits) {
  auto icon = NewFavicon();
  const std::string& ico = icon->body();
  struct Field {
    const char* name;
    std::size_t at;
    int size;
    std::uint32_t value;
  };
  const Field fields[] = {
      {"reserved", 0, 2, 0},
      {"type icon", 2, 2, 1},
      {"image count", 4, 2, 1},
      {"entry width", 6, 1, 32},
      {"entry height", 7, 1, 32},
      {"entry palette", 8, 1, 0},
      {"entry reserved", 9, 1, 0},
      {"entry planes", 10, 2, 1},
      {"entry bits", 12, 2, 32},
      {"entry data size", 14, 4, 4264},
      {"entry data offset", 18, 4, 22},
      {"info size", 22, 4, 40},
      {"info width", 26, 4, 32},
      {"info height (image + mask)", 30, 4, 64},
      {"info planes", 34, 2, 1},
      {"info bits", 36, 2, 32},
      {"info compression", 38, 4, 0},
      {"info image size", 42, 4, 4096},
      {"info x pixels per metre", 46, 4, 8504},
      {"info y pixels per metre", 50, 4, 8504},
      {"info colours used", 54, 4, 0},
      {"info important colours", 58, 4, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(le(ico, f.at, f.size), f.value) << f.name;
}

TEST(Favicon, EveryVisiblePixelHasTheOneColourAndTheMaskAgrees) {
  auto icon = NewFavicon();
  const std::string& ico = icon->body();
  for (int row = 0; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
      Pixel p = pixelAt(ico, row, col);
      if (p.alpha != 0) {
        EXPECT_EQ(p.red, 0x00);
        EXPECT_EQ(p.green, 0x44);
        EXPECT_EQ(p.blue, 0xd9);
      }
      // A set mask bit means transparent, so even a pixel of alpha 1 needs a clear bit.
      EXPECT_EQ(maskBit(ico, row, col), p.alpha == 0);
    }
  }
}

TEST(Favicon, PictureIsASlottedBlockAboveAFaintBand) {
  auto icon = NewFavicon();
  const std::string& ico = icon->body();
  // Upper half: opaque except a slot from the top edge, 12 wide for seven rows, then 6 wide.
  for (int row = 0; row < 16; ++row) {
    int slot = row < 7 ? 12 : 6;
    // Centres the slot: 12 wide covers columns 10 to 21, 6 wide covers 13 to 18.
    int slotFrom = (kSide - slot) / 2;
    for (int col = 0; col < kSide; ++col) {
      bool inSlot = col >= slotFrom && col < slotFrom + slot;
      EXPECT_EQ(pixelAt(ico, row, col).alpha, inSlot ? 0 : 255) << "row " << row << " col " << col;
    }
  }
  for (int row = 16; row < 19; ++row) {
    for (int col = 0; col < kSide; ++col) EXPECT_EQ(pixelAt(ico, row, col).alpha, 0) << row;
  }
  // Bottom thirteen rows: faint (never opaque), uneven (several levels), partly transparent.
  std::set<int> levels;
  int visible = 0;
  for (int row = 19; row < kSide; ++row) {
    for (int col = 0; col < kSide; ++col) {
      int alpha = pixelAt(ico, row, col).alpha;
      EXPECT_LT(alpha, 128) << "row " << row << " col " << col;
      levels.insert(alpha);
      visible += alpha != 0;
    }
  }
  EXPECT_GE(levels.size(), 4u);
  EXPECT_GT(visible, 0);
  // Fewer than half of the band's 13 * 32 = 416 pixels, so alpha 0 is among the levels counted
  // above.
  EXPECT_LT(visible, 13 * kSide / 2);
}

}  // namespace
}  // namespace plumeter::server
