// The daemon's option parser on argument words and an arguments file.
//
// Input: one byte of terminal width, then the arguments file's content, then the argument
// words, all separated by NUL bytes. A word or file line "@<anything>" names the target's own
// temporary file ("@!<anything>" a file that does not exist), so the fuzzer never reads
// other files and can still nest the file in itself.
//
// Checked: the outcome has the shape its status promises, and the values of a successful
// parse, written back as --name=value words, parse to the same values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/app.h"
#include "test_app.h"
#include "utils/duration.h"

namespace {

using plumeter::cli::testing::MakeApp;
using plumeter::cli::testing::Values;
using plumeter::fuzz::Check;

// The arguments file, one per process, removed when the process ends normally.
class ArgsFile {
 public:
  ArgsFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plumeter-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) plumeter::fuzz::Fail("cannot create the arguments file");
    ::close(fd);
    path_ = pattern;
  }
  ~ArgsFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

  // "@x" -> "@<path>", "@!x" -> "@<path>.absent"; "@" alone stays (its own error).
  std::string Redirect(std::string_view word) const {
    if (word.size() < 2 || word.front() != '@') return std::string(word);
    return "@" + path_ + (word[1] == '!' ? ".absent" : "");
  }

  void Write(std::string_view content) const {
    std::string text;
    std::size_t pos = 0;
    while (pos <= content.size()) {
      std::size_t end = content.find('\n', pos);
      if (end == std::string_view::npos) end = content.size();
      text += Redirect(content.substr(pos, end - pos));
      if (end < content.size()) text += '\n';
      pos = end + 1;
    }
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  std::string path_;
};

void CheckShape(const plumeter::cli::Outcome& o, std::string_view input) {
  if (!o.exit) {
    Check(o.status == 0 && o.out.empty() && o.err.empty(), "going on with output", input);
    return;
  }
  Check(o.status == 0 || o.status == 1, "exit status other than 0 or 1", input);
  if (o.status == 1) {
    Check(o.out.empty(), "an error exit writes to standard output", input);
    Check(o.err.starts_with("plumeter: error: ") && o.err.ends_with(", try --help\n"),
          "an error exit without its message form", o.err);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ArgsFile file;
  const auto input = plumeter::fuzz::AsText(data, size);
  if (input.empty()) return 0;
  const int width = static_cast<unsigned char>(input.front());

  std::vector<std::string_view> parts;
  for (std::size_t pos = 1; pos <= input.size();) {
    std::size_t end = input.find('\0', pos);
    if (end == std::string_view::npos) end = input.size();
    parts.push_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  file.Write(parts.front());
  std::vector<std::string> args;
  for (std::size_t i = 1; i < parts.size(); ++i) args.push_back(file.Redirect(parts[i]));

  Values values;
  const auto outcome = MakeApp(values)->Parse(args, width, width);
  CheckShape(outcome, input);
  if (outcome.exit) return 0;

  const std::vector<std::string> canonical = {
      "--scrape_uri=" + values.scrapeUri,
      values.insecure ? "--insecure" : "--no-insecure",
      "--config=" + values.config,
      "--fluentd_scrape_uri=" + values.fluentdScrapeUri,
      "--rate_limit_interval=" + plumeter::utils::FormatDuration(values.rateLimitInterval),
      "--rate_limit_size=" + std::to_string(values.rateLimitSize),
      values.useRatelimit ? "--use_ratelimit" : "--no-use_ratelimit",
      values.enableDefaultPromReg ? "--enable-default-prom-reg" : "--no-enable-default-prom-reg",
  };
  Values again;
  const auto second = MakeApp(again)->Parse(canonical);
  Check(!second.exit, "parsed values written back are refused", second.err);
  Check(again == values, "parsed values written back parse differently", input);
  return 0;
}
