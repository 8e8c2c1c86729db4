/*
 * Turns the text of /proc files into numbers by cutting views out of it, without copying the text.
 * NextWord takes words off the front of a view, ToUint accepts a word only if all of it is a
 * decimal number, and ForEachLine feeds the parsers that work by line. The stat and net/dev
 * parsers give all of their values or none, while ParseLimits keeps each limit it could read.
 * CountDirEntries is the one function that touches the file system.
 */
#include "prom/procfs.h"

#include <dirent.h>

#include <array>
#include <charconv>
#include <cstring>

namespace plumeter::prom::procfs {
namespace {

// Splits off the next blank-separated word.
std::string_view NextWord(std::string_view& s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(start);
  // A line feed ends a word but is not skipped before one, so at the end of a line the caller gets
  // an empty word instead of running on into the next line.
  size_t end = s.find_first_of(" \t\n");
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return word;
}

std::optional<uint64_t> ToUint(std::string_view word) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // Refuses trailing characters as in "12kB", a minus sign, and numbers too large for 64 bits.
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return v;
}

template <class F>
void ForEachLine(std::string_view text, F&& f) {
  // A last line without a line feed is still handed over, and a final line feed adds no empty line
  // after it.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<SelfStat> ParseSelfStat(std::string_view text) {
  // The command name may hold blanks and parentheses; it ends at the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Field 3 (state) is the first after the name; we want fields 14, 15, 20, 22, 23, 24.
  std::array<std::string_view, 22> fields;
  // The 22 words are fields 3 to 24; a text that ends sooner gives no result.
  for (auto& w : fields) {
    w = NextWord(rest);
    if (w.empty()) return std::nullopt;
  }
  // Takes the field's number as counted from 1 in the file: field(14) reads fields[11].
  auto field = [&](int n) { return ToUint(fields[static_cast<size_t>(n - 3)]); };
  auto utime = field(14), stime = field(15), threads = field(20), start = field(22),
       vsize = field(23), rss = field(24);
  if (!utime || !stime || !threads || !start || !vsize || !rss) return std::nullopt;
  return SelfStat{*utime, *stime, *threads, *start, *vsize, *rss};
}

std::optional<uint64_t> ParseBootTime(std::string_view procStat) {
  std::optional<uint64_t> result;
  ForEachLine(procStat, [&](std::string_view line) {
    // The blank is part of the prefix, so a longer key that merely begins with btime does not
    // match.
    if (!line.starts_with("btime ")) return;
    line.remove_prefix(6);
    result = ToUint(NextWord(line));
  });
  return result;
}

Limits ParseLimits(std::string_view text) {
  Limits limits;
  ForEachLine(text, [&](std::string_view line) {
    // "Max open files            1024                 4096                 files"
    auto soft = [&](std::string_view name) -> std::optional<uint64_t> {
      if (!line.starts_with(name)) return std::nullopt;
      std::string_view rest = line.substr(name.size());
      // The name must be followed by a blank, so a longer limit name with the same beginning is
      // not taken for this one.
      if (rest.empty() || rest.front() != ' ') return std::nullopt;
      // The first word after the name is the soft limit, 1024 in the line above.
      const std::string_view word = NextWord(rest);
      return word == "unlimited" ? UINT64_MAX : ToUint(word);
    };
    if (auto v = soft("Max open files")) limits.openFiles = v;
    if (auto v = soft("Max address space")) limits.addressSpace = v;
  });
  return limits;
}

std::optional<NetTotals> ParseNetDev(std::string_view text) {
  NetTotals totals;
  // One unreadable interface line voids the whole result: a sum without it would look like a
  // counter that went down.
  bool any = false, bad = false;
  ForEachLine(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    // The column headings hold a '|' and are skipped here, so they do not count as bad lines.
    if (colon == std::string_view::npos || line.find('|') != std::string_view::npos) return;
    std::string_view rest = line.substr(colon + 1);
    std::optional<uint64_t> rx, tx;
    // Word 0 is the received bytes and word 8 the transmitted bytes: "eth0: 1000 10 0 0 0 0 0 0
    // 2000" gives 1000 and 2000. A short line leaves tx empty and so counts as bad.
    for (int i = 0; i < 9; ++i) {
      std::string_view w = NextWord(rest);
      if (i == 0) rx = ToUint(w);
      if (i == 8) tx = ToUint(w);
    }
    if (!rx || !tx) {
      bad = true;
      return;
    }
    totals.receiveBytes += *rx;
    totals.transmitBytes += *tx;
    any = true;
  });
  if (bad || !any) return std::nullopt;
  return totals;
}

std::optional<uint64_t> CountDirEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  // In /proc/self/fd the stream's own descriptor shows up too; it is not one of ours.
  std::string own = std::to_string(::dirfd(dir));
  uint64_t n = 0;
  while (const dirent* e = ::readdir(dir)) {
    // Descriptors are listed by their decimal numbers, hence the text comparison: with 0, 1 and 2
    // open and the stream on 3, the count is 3.
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && own != e->d_name) {
      ++n;
    }
  }
  ::closedir(dir);
  return n;
}

}  // namespace plumeter::prom::procfs
