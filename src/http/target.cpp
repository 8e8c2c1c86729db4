/*
 * Tries the forms of a request target in turn, origin, authority, absolute, and splits the first
 * that fits into path and query.
 */
#include "http/target.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

namespace plumeter::http {
namespace urls = boost::urls;

Result<ParsedTarget> ParseTarget(std::string_view target, boost::beast::http::verb method) {
  if (target.starts_with('/')) {
    // "/a%20b?x=%31" gives the path "/a b" and the query "x=%31"; without a "?", q is npos and
    // substr takes the whole target.
    const auto q = target.find('?');
    const auto path = urls::make_pct_string_view(target.substr(0, q));
    if (!path) return Fail(fmt::format("invalid URL escape in \"{}\"", target.substr(0, q)));
    return ParsedTarget{path->decode(), q == std::string_view::npos
                                            ? std::string()
                                            : std::string(target.substr(q + 1))};
  }
  if (method == boost::beast::http::verb::connect && target.find('/') == std::string_view::npos) {
    // Authority form: nothing to route by, so no path.
    if (urls::parse_authority(target)) return ParsedTarget{};
  }
  const auto uri = urls::parse_uri(target);
  // A URI such as "mailto:x" parses but has no authority, so it is refused.
  if (!uri || !uri->has_authority()) {
    return Fail(fmt::format("invalid URI for request: \"{}\"", target));
  }
  return ParsedTarget{uri->path(), std::string(uri->encoded_query())};
}

std::string RequestPath(const Request& r) {
  auto target = ParseTarget(r.target(), r.method());
  return target ? std::move(target->path) : std::string();
}

}  // namespace plumeter::http
