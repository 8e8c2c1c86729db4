/*
 * Keeps the active web configuration and replaces it when a file's stat data changes. Open makes
 * the first load before anyone else holds the object, so Load takes no lock; later loads run
 * inside Current under mu_, and other callers wait for them. A reload swaps in a new object, so a
 * connection holding the old pointer is unaffected.
 */
#include "web/watcher.h"

#include <sys/stat.h>

#include "logger/logger.h"

namespace plumeter::web {

namespace {

constexpr auto kLookInterval = std::chrono::seconds(1);

// A file that stat cannot reach gets the default stamp with exists false, so its removal and its
// return both count as changes.
WebConfigWatcher::Stamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  auto ns = [](const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; };
  return {true,
          static_cast<long long>(st.st_dev),
          static_cast<long long>(st.st_ino),
          static_cast<long long>(st.st_size),
          ns(st.st_mtim),
          ns(st.st_ctim)};
}

std::vector<WebConfigWatcher::Stamp> StampsOf(const std::vector<std::string>& files) {
  std::vector<WebConfigWatcher::Stamp> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(StampOf(f));
  return out;
}

}  // namespace

Result<std::shared_ptr<WebConfigWatcher>> WebConfigWatcher::Open(std::string path) {
  std::shared_ptr<WebConfigWatcher> w(new WebConfigWatcher(std::move(path)));
  auto first = w->Load();
  if (!first) return Fail(first.error());
  w->current_ = std::move(*first);
  w->last_look_ = Clock::now();
  return w;
}

Result<std::shared_ptr<const ActiveWebConfig>> WebConfigWatcher::Load() {
  // The files of the previous attempt are stamped before reading, and the files this attempt
  // names after it; a file named for the first time is stamped once it has been read.
  std::vector<std::string> files;
  std::vector<Stamp> before = StampsOf(files_);
  auto cfg = LoadWebConfig(path_, &files);
  if (files != files_) {
    before = StampsOf(files);
  }
  files_ = std::move(files);
  stamps_ = std::move(before);
  if (!cfg) return Fail(cfg.error());
  auto active = std::make_shared<ActiveWebConfig>();
  // Built before the next line moves the configuration out of cfg.
  active->auth = std::make_shared<BasicAuth>(cfg->users, cache_);
  active->config = std::move(*cfg);
  return std::shared_ptr<const ActiveWebConfig>(std::move(active));
}

std::shared_ptr<const ActiveWebConfig> WebConfigWatcher::Current(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The difference is negative when another thread has looked since now was taken, and that also
  // returns here.
  if (now - last_look_ < kLookInterval) return current_;
  last_look_ = now;
  if (StampsOf(files_) == stamps_) return current_;
  auto next = Load();
  // Load has already stored the new stamps, so a broken file is not read again until it changes.
  if (!next) {
    logger::Errorf("the web configuration {} failed to load again; the last good one stays: {}",
                   path_, next.error());
    return current_;
  }
  current_ = std::move(*next);
  logger::Infof("the web configuration {} was loaded again", path_);
  return current_;
}

}  // namespace plumeter::web
