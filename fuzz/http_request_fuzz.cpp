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
#include "http/target.h"

namespace {
using plumeter::http::Request;
using plumeter::http::Response;

Response Text(std::string body) {
  Response res;
  res.body() = std::move(body);
  return res;
}

std::shared_ptr<const plumeter::http::ServeMux> Routes() {
  auto mux = std::make_shared<plumeter::http::ServeMux>();
  (void)mux->Handle(
      "/metrics",
      [](const Request& r) {
        const auto target = plumeter::http::ParseTarget(r.target(), r.method());
        Response res = Text(target ? target->rawQuery : "");
        res.set(boost::beast::http::field::content_type,
                "text/plain; version=0.0.4; charset=utf-8");
        return res;
      },
      true);
  (void)mux->Handle("/", [](const Request& r) { return Text(plumeter::http::RequestPath(r)); });
  (void)mux->Handle("/favicon.ico", [](const Request&) { return Text("icon"); });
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
