// The process-wide registry of command-line options. Options are declared at process start
// by the namespace that reads them, parsed once at the start of set-up, read-only afterwards.
//
//   cli::App().Flag("config", "Configuration file").Short('c')
//       .Default("/etc/velk-exporter/plumeter.yaml").String(&configFile);
//
// Threads: declaring and parsing happen on the main thread before any other thread starts;
// none of these functions may be called concurrently. Afterwards the values are read, through
// the declaring namespace's storage, from any thread without locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace plumeter::cli {

class Application;
struct FlagSpec;

// Declaration of one option; the storage belongs to the declaring namespace and must outlive
// the registry.
class FlagClause {
 public:
  FlagClause& Short(char letter);
  FlagClause& Default(std::string text);
  FlagClause& Hidden();
  void String(std::string* storage);
  void Bool(bool* storage);
  void Duration(std::chrono::nanoseconds* storage);
  void Int64(std::int64_t* storage);

 private:
  friend class Application;
  FlagClause(Application* app, std::size_t index) : app_(app), index_(index) {}
  FlagSpec& Declared() const;  // the option this clause declares
  Application* app_;
  std::size_t index_;
};

// What parsing decided: go on, or end the process with a status after printing the texts.
struct Outcome {
  bool exit = false;
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

class Application {
 public:
  explicit Application(std::string name);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  FlagClause Flag(std::string longName, std::string help);
  void SetHelpShort(char letter);
  void SetName(std::string name);
  // Sections in troff that the manual page gives after OPTIONS (FILES, EXAMPLES, ...).
  void SetManSections(std::string troff);

  // Parses the words after the program name. stdoutWidth/stderrWidth: the terminal width of
  // each stream, or 0 when it is not a terminal (COLUMNS is read by Parse itself).
  // Declaration mistakes (a long name or short letter used twice) are reported here as an
  // error outcome rather than aborting.
  Outcome Parse(const std::vector<std::string>& args, int stdoutWidth = 0, int stderrWidth = 0);

  struct Impl;

 private:
  friend class FlagClause;
  Impl* impl_;
};

// The process's one registry. Its name is set from the first argument word by ParseOrExit.
Application& App();

// Parses argv with App(): on Outcome.exit writes the texts and ends the process.
void ParseOrExit(int argc, char** argv);

}  // namespace plumeter::cli
