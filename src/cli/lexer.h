// Turns argument words into option and value tokens, expanding "@file" words on the way.
// One Lexer is used by one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/flag.h"

namespace plumeter::cli {

struct Token {
  enum class Type {
    End,    // no words left
    Long,   // text: the name after "--", without any "=" part
    Short,  // text: the character after "-" (empty for "-" alone)
    Value,  // a value word: an option's value, or else a positional value
    Error,  // text: the message; reading stops here
  };
  Type type = Type::End;
  std::string text;
};

class Lexer {
 public:
  // Nested "@file" expansion is bounded in depth and in count, so a file that names itself
  // ends in an error instead of running forever.
  static constexpr int kMaxArgsFileDepth = 32;
  static constexpr int kMaxArgsFiles = 1000;

  Lexer(const Application::Impl& app, const std::vector<std::string>& args);

  Token Next();

 private:
  struct Word {
    std::string text;
    int depth = 0;  // how many "@file" expansions produced it
  };

  const Application::Impl& app_;
  std::deque<Word> words_;
  std::optional<Token> queued_;  // the value part of --name=value or -cVALUE
  bool onlyValues_ = false;      // after "--"
  int filesRead_ = 0;
};

}  // namespace plumeter::cli
