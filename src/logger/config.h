#pragma once

#include <chrono>
#include <string>

namespace plumeter::logger {

struct Config {
  std::string Level;                  // yaml: log.level
  std::string LogPath;                // yaml: log.log_path
  std::string MaxSize;                // yaml: log.max_size, byte-size text
  std::chrono::nanoseconds MaxAge{};  // yaml: log.max_age
};

}  // namespace plumeter::logger
