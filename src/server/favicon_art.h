// The icon's picture and its encoding as an ICO file, built at compile time from a drawing.
// Thread safety: constants only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace plumeter::server::favicon_art {

inline constexpr int kSide = 32;
// The one colour of every visible pixel; the picture lives in the alpha channel.
inline constexpr std::uint8_t kRed = 0x00, kGreen = 0x44, kBlue = 0xd9;

inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kDirectoryEntrySize = 16;
inline constexpr std::size_t kInfoHeaderSize = 40;
inline constexpr std::size_t kPixelBytes = kSide * kSide * 4;
inline constexpr std::size_t kMaskBytes = kSide * (kSide / 8);
inline constexpr std::size_t kImageOffset = kHeaderSize + kDirectoryEntrySize;
inline constexpr std::size_t kImageSize = kInfoHeaderSize + kPixelBytes + kMaskBytes;
inline constexpr std::size_t kFileSize = kImageOffset + kImageSize;

// The whole ICO file.
const std::array<std::uint8_t, kFileSize>& IcoFile();

}  // namespace plumeter::server::favicon_art
