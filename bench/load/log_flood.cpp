// Floods the process logger from several threads into a rotating file with a tiny size limit,
// then reads every line back and checks that none was lost, split, interleaved or doubled.
//
//   log_flood [--threads N] [--lines TOTAL] [--max-size BYTES] [--dir DIR]
//
// The rotator keeps only the live file and four backups, so the oldest backup is moved into an
// archive directory before each write (writes are serialised by the logger lock, and rotation
// happens only inside a write): every line that was ever rotated is still there to count.
// Exit status 0 when every check passes, 1 otherwise. Prints the figures.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logger/file_rotator.h"
#include "logger/logger.h"

namespace lg = plumeter::logger;

namespace {

// Moves path.4 into the archive before handing the line on, so that the rotation about to
// happen finds no oldest backup to remove.
class Archiving : public lg::Writer {
 public:
  Archiving(std::shared_ptr<lg::FileRotator> rotator, std::string oldestBackup,
            std::string archiveDir)
      : inner(std::move(rotator)),
        oldest(std::move(oldestBackup)),
        archive(std::move(archiveDir)) {}

  lg::WriteResult Write(std::string_view bytes) override {
    const std::string to = fmt::format("{}/{:08}", archive, archived);
    if (::rename(oldest.c_str(), to.c_str()) == 0) ++archived;
    const auto r = inner->Write(bytes);
    if (r.error) ++writeErrors;
    return r;
  }

  std::shared_ptr<lg::FileRotator> inner;
  std::string oldest, archive;
  long archived = 0;     // under the logger lock
  long writeErrors = 0;  // under the logger lock
};

bool readLines(const std::string& path, std::vector<std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    const auto nl = all.find('\n', start);
    if (nl == std::string::npos) {  // a last line without its line feed was split
      out.push_back(all.substr(start) + "<no line feed>");
      break;
    }
    out.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  return true;
}

long argValue(int argc, char** argv, const char* name, long fallback) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atol(argv[i] + n + 1);
  }
  return fallback;
}

std::string argText(int argc, char** argv, const char* name, std::string fallback) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = static_cast<int>(argValue(argc, argv, "--threads", 8));
  const long total = argValue(argc, argv, "--lines", 1000000);
  const long maxSize = argValue(argc, argv, "--max-size", 4096);
  std::string dir = argText(argc, argv, "--dir", "");
  bool ownDir = false;
  if (dir.empty()) {
    char tmpl[] = "/tmp/log-flood-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = tmpl;
    ownDir = true;
  }
  const std::string base = dir + "/flood.log";
  const std::string archive = dir + "/archive";
  ::mkdir(archive.c_str(), 0755);

  auto rotator = lg::NewFileRotator(base, maxSize, std::chrono::hours(24 * 365));
  auto writer = std::make_shared<Archiving>(rotator, rotator->getLogPath(4), archive);
  lg::Init(writer, "info");

  const long perThread = total / threads;
  // A filler so that a line is long enough for a torn write to show, and differs per thread.
  std::vector<std::string> pads;
  for (int t = 0; t < threads; ++t) pads.emplace_back(40 + t * 7, static_cast<char>('a' + t));

  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (long n = 0; n < perThread; ++n) lg::Infof("flood t={} n={} {} end", t, n, pads[t]);
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  go = true;
  for (auto& th : pool) th.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Back to standard error so that the file is closed before it is read.
  lg::InitDefaultLog();
  (void)rotator->Close();

  // Oldest first: the archive in order, then .4 .. .1, then the live file.
  std::vector<std::string> files;
  for (long i = 0; i < writer->archived; ++i) files.push_back(fmt::format("{}/{:08}", archive, i));
  for (int n = 4; n >= 1; --n) files.push_back(rotator->getLogPath(n));
  files.push_back(base);

  std::vector<long> next(threads, 0);  // each thread's lines in the order it wrote them
  long lines = 0, bad = 0, outOfOrder = 0, missingFiles = 0;
  std::string firstBad;
  std::vector<std::string> buf;
  for (const auto& f : files) {
    buf.clear();
    if (!readLines(f, buf)) {
      ++missingFiles;
      continue;
    }
    for (const auto& line : buf) {
      ++lines;
      const auto at = line.find("flood t=");
      int t = -1;
      long n = -1;
      char pad[512] = {};
      char tail[8] = {};
      const bool parsed =
          line.starts_with("[INFO] ") && at != std::string::npos &&
          std::sscanf(line.c_str() + at, "flood t=%d n=%ld %511s %7s", &t, &n, pad, tail) == 4 &&
          t >= 0 && t < threads && pad == pads[t] && std::strcmp(tail, "end") == 0 &&
          line.ends_with(" end");
      if (!parsed) {
        if (bad++ == 0) firstBad = line.substr(0, 200);
        continue;
      }
      if (n != next[t]) {
        if (outOfOrder++ == 0 && firstBad.empty())
          firstBad = fmt::format("thread {} line {} where {} was due", t, n, next[t]);
      }
      next[t] = n + 1;
    }
  }
  long counted = 0;
  for (int t = 0; t < threads; ++t) counted += next[t];
  const long expected = perThread * threads;
  const bool ok = bad == 0 && outOfOrder == 0 && lines == expected && counted == expected &&
                  writer->writeErrors == 0;

  fmt::print(
      "{} log-flood: threads={} lines_written={} lines_read={} malformed={} out_of_order={} "
      "write_errors={} files={} archived={} max_size={}B time={:.2f}s rate={:.0f} lines/s\n",
      ok ? "PASS" : "FAIL", threads, expected, lines, bad, outOfOrder, writer->writeErrors,
      files.size() - missingFiles, writer->archived, maxSize, secs, expected / secs);
  if (!firstBad.empty()) fmt::print("  first problem: {}\n", firstBad);
  if (ownDir && ok) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) fmt::print("  could not remove {}\n", dir);
  } else if (!ok) {
    fmt::print("  files kept in {}\n", dir);
  }
  return ok ? 0 : 1;
}
