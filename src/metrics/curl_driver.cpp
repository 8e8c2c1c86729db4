#include "metrics/curl_driver.h"

#include <memory>
#include <mutex>
#include <vector>

namespace plumeter::metrics {
namespace {

struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// Drivers (multi handles) for transfers, lent to one fetch at a time. curl_easy_perform makes a
// new one for every transfer, with a socket pair and half a dozen system calls, which at
// hundreds of scrapes a second is a good part of a small scrape's cost. A driver shares nothing
// between fetches: connections are neither reused nor kept (CURLOPT_FORBID_REUSE,
// CURLOPT_FRESH_CONNECT) and names are not cached (CURLOPT_DNS_CACHE_TIMEOUT 0), so every fetch
// still is a client of its own. Each idle driver holds two descriptors; a few are kept.
class MultiPool {
 public:
  CurlMulti Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        CurlMulti m = std::move(free_.back());
        free_.pop_back();
        return m;
      }
    }
    return CurlMulti(curl_multi_init());
  }
  void Give(CurlMulti m) {
    std::lock_guard lock(mu_);
    if (free_.size() < kKeep) free_.push_back(std::move(m));
  }

 private:
  static constexpr std::size_t kKeep = 4;
  std::mutex mu_;
  std::vector<CurlMulti> free_;
};

MultiPool& drivers() {
  static auto* pool = new MultiPool();  // never destroyed: scrapes may outlive exit
  return *pool;
}

}  // namespace

CURLcode performTransfer(CURL* h) {
  CurlMulti multi = drivers().Take();
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return curl_easy_perform(h);
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {  // ended without a message: cannot happen, but must not loop
      result = CURLE_RECV_ERROR;
      break;
    }
    // The transfer's own time limit ends the wait; this only bounds one poll.
    if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  if (curl_multi_remove_handle(multi.get(), h) == CURLM_OK) drivers().Give(std::move(multi));
  return result;
}

}  // namespace plumeter::metrics
