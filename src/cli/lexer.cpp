/*
 * Hands out tokens one at a time from a queue of pending words. Next takes the front word and puts
 * back what it has not used: an attached value waits in queued_ for the following call, while
 * remaining short letters and the lines of an "@file" return to the front of words_. Words from a
 * file are therefore treated like typed ones, and a "--" inside a file also governs the words
 * after that file.
 */
#include "cli/lexer.h"

#include <fmt/format.h>

#include "cli/args_file.h"
#include "utils/quote.h"

namespace plumeter::cli {
namespace {

// Length of the UTF-8 sequence that starts with byte b; a stray byte counts as one.
std::size_t CharLength(unsigned char b) {
  // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up all end at 1.
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

}  // namespace

Lexer::Lexer(const Application::Impl& app, const std::vector<std::string>& args) : app_(app) {
  for (const auto& a : args) words_.push_back(Word{a, 0});
}

Token Lexer::Next() {
  if (queued_) {
    Token t = std::move(*queued_);
    queued_.reset();
    return t;
  }
  while (!words_.empty()) {
    Word word = std::move(words_.front());
    words_.pop_front();
    const std::string& w = word.text;

    // Tested first, so after "--" even a second "--" or an "@name" is passed on as a plain value.
    if (onlyValues_) return Token{Token::Type::Value, w};
    if (w == "--") {
      onlyValues_ = true;
      continue;
    }
    if (w.starts_with("--")) {
      // Only the first "=" splits: "--a=b=c" gives the name "a" and the value "b=c", and "--a="
      // queues an empty value.
      const std::size_t eq = w.find('=', 2);
      if (eq == std::string::npos) return Token{Token::Type::Long, w.substr(2)};
      queued_ = Token{Token::Type::Value, w.substr(eq + 1)};
      return Token{Token::Type::Long, w.substr(2, eq - 2)};
    }
    if (w == "-") return Token{Token::Type::Short, ""};
    if (w.starts_with('-')) {
      // A sequence cut short by the end of the word is clamped to the bytes present; w[1] exists
      // because "-" alone returned above.
      const std::size_t len = std::min(CharLength(static_cast<unsigned char>(w[1])), w.size() - 1);
      std::string letter = w.substr(1, len);
      std::string rest = w.substr(1 + len);
      const FlagSpec* flag = len == 1 ? app_.FindShort(letter[0]) : nullptr;
      if (flag && !flag->IsBool()) {
        // -cVALUE: the rest of the word is the value, even when it starts with "=".
        if (!rest.empty()) queued_ = Token{Token::Type::Value, std::move(rest)};
      } else if (!rest.empty()) {
        // -hs: combined boolean letters are read one after the other.
        words_.push_front(Word{"-" + rest, word.depth});
      }
      return Token{Token::Type::Short, std::move(letter)};
    }
    if (w.starts_with('@')) {
      const std::string path = w.substr(1);
      if (path.empty())
        return Token{Token::Type::Error, "expected @ file to expand arguments from"};
      // A word at depth 31 may still expand; its lines get depth 32, where a further "@file" is
      // refused.
      if (word.depth >= kMaxArgsFileDepth || filesRead_ >= kMaxArgsFiles) {
        return Token{Token::Type::Error,
                     fmt::format("failed to read arguments from {}: arguments files nested too "
                                 "deeply or too many (at most {} deep, {} in all)",
                                 utils::Quote(path), kMaxArgsFileDepth, kMaxArgsFiles)};
      }
      ++filesRead_;
      auto lines = ReadArgsFile(path);
      if (!lines) return Token{Token::Type::Error, lines.error().message()};
      auto& read = lines.value();
      // Pushed last line first, so the file's first line ends up in front, ahead of the words that
      // followed the "@file".
      for (auto it = read.rbegin(); it != read.rend(); ++it) {
        words_.push_front(Word{std::move(*it), word.depth + 1});
      }
      continue;
    }
    return Token{Token::Type::Value, w};
  }
  return Token{Token::Type::End, ""};
}

}  // namespace plumeter::cli
