/*
 * Turns the plugin lists of one or more Fluentd workers into metric samples. A scrape either
 * fetches the lists ahead of time and publishes them through a thread-local pointer, or lets
 * Collect fetch them itself. Collect then decodes worker 0's list alone or, with the extended
 * families on, passes every list to collectExtended, and both paths end in collectPlugins.
 */
#include "metrics/fluentd.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "logger/logger.h"
#include "metrics/plugin_decoder.h"

namespace plumeter::metrics {
namespace {

thread_local FluentdAnswers* t_answers = nullptr;

FetchedList fetchWorker(const FluentdSettings& settings, int index) {
  auto uri = workerUri(settings.scrapeUri, index);
  if (!uri) return {.body = Fail(uri.error()), .why = fetch::Failure::Address};
  // The failure kind stays None here, so decodeWorker tells this case by the empty scrape URI and
  // labels it "not_set".
  if (uri->empty()) return {.body = Fail("scrapeURI is not set")};  // nothing is sent
  FetchedList out;
  const auto start = std::chrono::steady_clock::now();
  out.body = fetch::fetchBody(uri.value(), settings.fetchOptions(), out.why);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace

Result<jsonData> decodePluginList(const FetchedList& fetched, bool extended) {
  if (!fetched.body) return Fail(fetched.body.error());
  auto data = decodePlugins(fetched.body.value(), extended);
  if (!data) return Fail(Error::Wrap("failed to unmarshal JSON: ", data.error()));
  return data;
}

FluentdAnswers FluentdAnswers::Fetch(const FluentdSettings& settings) {
  // A configured count of zero or less still fetches worker 0, whose list Collect relies on.
  const int workers = settings.extended.enabled ? std::max(1, settings.extended.workers) : 1;
  // Worker 0 is fetched on this thread while the others run beside it.
  using Task = std::packaged_task<FetchedList()>;
  std::vector<std::future<FetchedList>> others;
  std::vector<std::shared_ptr<Task>> unplaced;
  for (int i = 1; i < workers; ++i) {
    // Shared because std::function needs a copyable callable and a packaged_task can only be
    // moved.
    auto task = std::make_shared<Task>([&settings, i] { return fetchWorker(settings, i); });
    others.push_back(task->get_future());
    // Without a thread to be had, this worker's fetch runs after worker 0's, on this thread.
    if (!settings.resources.offload || !settings.resources.offload([task] { (*task)(); })) {
      unplaced.push_back(std::move(task));
    }
  }
  FluentdAnswers out;
  out.workers.push_back(fetchWorker(settings, 0));
  // These must run before the futures are read: get() on a task that never ran would block
  // forever.
  for (auto& task : unplaced) (*task)();
  // Read in the order the tasks were made, not the order they finish, so a list's position is its
  // worker's index, which collectExtended uses as the label.
  for (auto& f : others) out.workers.push_back(f.get());
  return out;
}

std::size_t FluentdAnswers::Bytes() const {
  std::size_t n = 0;
  for (const auto& w : workers) n += w.body ? w.body->size() : 0;
  return n;
}

// Keeps the previous pointer so that nested Uses restore it; they must end in reverse order, on
// the thread that made them.
FluentdAnswers::Use::Use(FluentdAnswers& answers) : outer_(t_answers) { t_answers = &answers; }
FluentdAnswers::Use::~Use() { t_answers = outer_; }
FluentdAnswers* FluentdAnswers::InUse() { return t_answers; }

void Fluentd::Collect(prom::Sink& sink) {
  FluentdAnswers* fetched = FluentdAnswers::InUse();
  // Moving empties the published list, so a second Collect under the same Use finds no workers and
  // fetches afresh.
  FluentdAnswers answers = fetched && !fetched->workers.empty() ? std::move(*fetched)
                                                                : FluentdAnswers::Fetch(*settings_);
  if (settings_->extended.enabled) {
    collectPlugins(sink, collectExtended(sink, *settings_, std::move(answers)));
    return;
  }
  // The body goes once it is decoded, before the samples are made.
  auto data = decodePluginList(answers.workers.at(0), /*extended=*/false);
  answers = {};
  if (!data) {
    logger::Errorf("{}", data.error());
    return;
  }
  collectPlugins(sink, reportedPlugins(std::move(data).value()));
}

fetch::FetchOptions FluentdSettings::fetchOptions() const {
  return {.insecure = insecure, .timeout = fetchTimeout, .bodyBytesInFlight = resources.bodyBytes};
}

void Fluentd::collectPlugins(prom::Sink& sink, const std::vector<Plugin>& plugins) const {
  for (const auto& p : plugins) {
    // Beyond 2^53 the conversion rounds to nearest, which is what a gauge can hold.
    base_.collect(sink, {p.PluginID, p.PluginCategory, "retry_count"},
                  static_cast<double>(p.RetryCount));
    base_.collect(sink, {p.PluginID, p.PluginCategory, "buffer_queue_length"},
                  static_cast<double>(p.BufferQueueLength));
    base_.collect(sink, {p.PluginID, p.PluginCategory, "buffer_total_queued_size"},
                  static_cast<double>(p.BufferTotalQueuedSize));
  }
}

std::shared_ptr<Fluentd> NewFluentd(std::string name, std::string help,
                                    std::vector<std::string> labels,
                                    const FluentdSettings& settings) {
  return std::make_shared<Fluentd>(NewMetrics(std::move(name), std::move(help), std::move(labels)),
                                   settings);
}

}  // namespace plumeter::metrics
