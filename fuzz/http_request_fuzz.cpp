// Feeds arbitrary bytes into one in-process connection served by the daemon's routes (a
// blocking one included). Any crash, sanitizer report or hang is a finding, and so is an
// answer that does not begin with a status line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "http/mux.h"
#include "http/serve_bytes.h"

namespace {
std::shared_ptr<const plumeter::http::ServeMux> Routes() {
  using plumeter::http::Request;
  using plumeter::http::ResponseWriter;
  auto mux = std::make_shared<plumeter::http::ServeMux>();
  (void)mux->Handle(
      "/metrics",
      [](ResponseWriter& w, const Request& r) {
        w.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        w.Write(r.rawQuery);
      },
      true);
  (void)mux->Handle("/", [](ResponseWriter& w, const Request& r) { w.Write(r.path); });
  (void)mux->Handle("/favicon.ico", [](ResponseWriter& w, const Request&) { w.Write("icon"); });
  return mux;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto mux = Routes();
  const auto input = plumeter::fuzz::AsText(data, size);
  const std::string out = plumeter::http::ServeBytes(mux, input);
  plumeter::fuzz::Check(out.empty() || out.starts_with("HTTP/1.1 ") || out.starts_with("HTTP/1.0 "),
                        "an answer without a status line", out);
  return 0;
}
