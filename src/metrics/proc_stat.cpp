#include "metrics/proc_stat.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace plumeter::metrics {
namespace {

// Length of the white-space character at s[i], or 0. White space is what Unicode calls so:
// the ASCII blanks and controls \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
size_t spaceLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (b < 0x80) return 0;
  const std::string_view rest = s.substr(i);
  if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) return 2;
  if (rest.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(rest[1]);
  const auto b2 = static_cast<unsigned char>(rest[2]);
  if (b == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b == 0xE2 && b1 == 0x80 &&
      ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

// Splits at runs of white space; leading and trailing white space yield no empty fields.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i < line.size();) {
    if (const size_t n = spaceLength(line, i)) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && spaceLength(line, i) == 0) ++i;
    fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::uint64_t parseCounter(std::string_view field) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (field.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return kMax;
    n = n * 10 + digit;
  }
  return n;
}

std::vector<CpuUsage> parseProcStat(std::string_view text) {
  std::vector<CpuUsage> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("cpu")) continue;
    const auto fields = splitFields(line);
    if (fields.size() < 8) continue;
    const std::uint64_t user = parseCounter(fields[1]);
    const std::uint64_t nice = parseCounter(fields[2]);
    const std::uint64_t system = parseCounter(fields[3]);
    const std::uint64_t idle = parseCounter(fields[4]);
    const std::uint64_t total = user + nice + system + idle;  // wraps by design
    // This order of operations is what makes an all-zero line NaN and a wrapped zero total -Inf.
    const double idleShare = (100.0 * static_cast<double>(idle)) / static_cast<double>(total);
    out.push_back({std::string(fields[0]), 100.0 - idleShare});
  }
  return out;
}

namespace {

// Far beyond /proc/stat of the largest machines (a few hundred KiB at thousands of CPUs).
constexpr size_t kMaxProcStatBytes = size_t{16} << 20;

// The whole file in one read at offset 0, with twice the room while a read fills it. A read of
// a /proc file is one snapshot, made when the read begins at offset 0; a shorter read than asked
// for is its end.
Result<std::string> readWhole(int fd, const std::string& path) {
  std::string content(16384, '\0');
  for (;;) {
    const ssize_t n = ::pread(fd, content.data(), content.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("read {}: {}", path, std::system_category().message(errno)));
    }
    if (static_cast<size_t>(n) < content.size()) {
      content.resize(static_cast<size_t>(n));
      return content;
    }
    if (content.size() >= kMaxProcStatBytes) {
      return Fail(fmt::format("read {}: more than {} bytes", path, kMaxProcStatBytes));
    }
    content.resize(content.size() * 2);
  }
}

}  // namespace

Result<std::string> ProcStatFile::Read() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(fmt::format("open {}: {}", path_, std::system_category().message(errno)));
  }
  auto content = readWhole(fd, path_);
  ::close(fd);
  return content;
}

}  // namespace plumeter::metrics
