#include "server/favicon_art.h"

#include <string_view>

namespace plumeter::server::favicon_art {
namespace {

// The picture, top row first. '#' is opaque, '.' fully transparent, and a digit d a faint
// alpha of d * 17. Above: a block with a slot cut from its top edge; below a gap, a faint,
// uneven band of detail.
// clang-format off
constexpr std::array<std::string_view, kSide> kDrawing = {
    "##########............##########",  // slot 12 wide over the top seven rows
    "##########............##########",
    "##########............##########",
    "##########............##########",
    "##########............##########",
    "##########............##########",
    "##########............##########",
    "#############......#############",  // then 6 wide down to the middle
    "#############......#############",
    "#############......#############",
    "#############......#############",
    "#############......#############",
    "#############......#############",
    "#############......#############",
    "#############......#############",
    "#############......#############",
    "................................",  // three clear rows
    "................................",
    "................................",
    "..1.....2...1......1...2.....1..",  // the faint detail band, thirteen rows
    ".242.1.353.232..1.242.353.1.242.",
    ".4.4.2.5.5.3.3..2.4...5.5.2.4...",
    ".464.3.575.363..3.4...575.3.464.",
    ".4...2.5.5.3.3..2.4...5.5.2...4.",
    ".4...1.5.5.232..1.242.5.5.1.242.",
    "..1.....2...1......1...2.....1..",
    "................................",
    "..12..1...2..1..21..1..2...12...",
    ".1331.32.343.22.232.3.343.2342..",
    "..23..2...3..1..32..2..3...23...",
    "...1......1.........1......1....",
    "................................",
};
// clang-format on

constexpr std::uint8_t alphaOf(char c) {
  if (c == '#') return 0xff;
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>((c - '0') * 17);
  return 0;
}

constexpr bool drawingIsWellFormed() {
  for (auto row : kDrawing) {
    if (row.size() != kSide) return false;
    for (char c : row) {
      if (c != '#' && c != '.' && (c < '1' || c > '9')) return false;
    }
  }
  return true;
}
static_assert(drawingIsWellFormed(), "every drawing row is 32 known characters");

class LittleEndianWriter {
 public:
  constexpr explicit LittleEndianWriter(std::array<std::uint8_t, kFileSize>& out) : out_(out) {}
  constexpr void u8(std::uint32_t v) { out_[pos_++] = static_cast<std::uint8_t>(v); }
  constexpr void u16(std::uint32_t v) {
    u8(v & 0xff);
    u8(v >> 8);
  }
  constexpr void u32(std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  constexpr std::size_t pos() const { return pos_; }

 private:
  std::array<std::uint8_t, kFileSize>& out_;
  std::size_t pos_ = 0;
};

struct BuiltIco {
  std::array<std::uint8_t, kFileSize> bytes{};
  std::size_t written = 0;
};

constexpr BuiltIco buildIco() {
  BuiltIco ico;
  LittleEndianWriter w(ico.bytes);

  // ICONDIR: reserved, type 1 = icon, one image.
  w.u16(0);
  w.u16(1);
  w.u16(1);

  // ICONDIRENTRY.
  w.u8(kSide);  // width
  w.u8(kSide);  // height
  w.u8(0);      // no palette
  w.u8(0);      // reserved
  w.u16(1);     // planes
  w.u16(32);    // bits per pixel
  w.u32(kImageSize);
  w.u32(kImageOffset);

  // BITMAPINFOHEADER; the height counts the colour image and the mask stacked.
  constexpr std::uint32_t kPixelsPerMetre = 8504;  // 216 dpi
  w.u32(kInfoHeaderSize);
  w.u32(kSide);
  w.u32(2 * kSide);
  w.u16(1);   // planes
  w.u16(32);  // bits per pixel
  w.u32(0);   // BI_RGB, no compression
  w.u32(kPixelBytes);
  w.u32(kPixelsPerMetre);
  w.u32(kPixelsPerMetre);
  w.u32(0);  // colours used
  w.u32(0);  // important colours

  // Colour image, bottom row first, BGRA. Fully transparent pixels carry no colour.
  for (int row = kSide - 1; row >= 0; --row) {
    for (int col = 0; col < kSide; ++col) {
      std::uint8_t alpha = alphaOf(kDrawing[row][col]);
      bool visible = alpha != 0;
      w.u8(visible ? kBlue : 0);
      w.u8(visible ? kGreen : 0);
      w.u8(visible ? kRed : 0);
      w.u8(alpha);
    }
  }

  // AND mask, bottom row first, leftmost pixel in the high bit: set where fully transparent,
  // so readers that ignore the alpha channel still cut out the same shape.
  for (int row = kSide - 1; row >= 0; --row) {
    for (int byte = 0; byte < kSide / 8; ++byte) {
      std::uint32_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (alphaOf(kDrawing[row][byte * 8 + bit]) == 0) bits |= 0x80u >> bit;
      }
      w.u8(bits);
    }
  }

  ico.written = w.pos();
  return ico;
}

constexpr BuiltIco kIco = buildIco();
static_assert(kIco.written == kFileSize, "the icon layout fills the file exactly");
static_assert(kFileSize == 4286);

}  // namespace

const std::array<std::uint8_t, kFileSize>& IcoFile() { return kIco.bytes; }

}  // namespace plumeter::server::favicon_art
