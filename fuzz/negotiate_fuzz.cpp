// Accept and Accept-Encoding negotiation. The input is "<Accept>\n<Accept-Encoding>"; without
// a line end the whole input is tried as both. Whatever the headers say, the answer is one
// of the formats and content types, and one of the codings, the daemon can produce.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "prom/exposition.h"

namespace {

using plumeter::fuzz::Check;
using plumeter::prom::Encoding;
using plumeter::prom::Format;

constexpr std::string_view kText = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProto =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

// The switch has no default, so a value that matches none of the cases leaves it and reaches Fail.
std::string TypeOf(Format f) {
  switch (f) {
    case Format::Text:
      return std::string(kText);
    case Format::ProtoDelimited:
      return std::string(kProto) + "delimited";
    case Format::ProtoText:
      return std::string(kProto) + "text";
    case Format::ProtoCompactText:
      return std::string(kProto) + "compact-text";
  }
  plumeter::fuzz::Fail("format outside the enumeration");
}

// Cuts the negotiated content type into the part that the format fixes and the escaping after it.
// For Format::Text, a type ending in "charset=utf-8; escaping=dots" leaves "dots".
void CheckFormat(std::string_view accept) {
  const auto n = plumeter::prom::NegotiateFormat(accept);
  const std::string prefix = TypeOf(n.format) + "; escaping=";
  // A content type that passes is at least as long as the prefix, which the substr below needs: it
  // throws when its start lies past the end.
  Check(n.contentType.starts_with(prefix), "content type does not match the format", accept);
  const std::string_view escaping = std::string_view(n.contentType).substr(prefix.size());
  Check(escaping == "underscores" || escaping == "allow-utf-8" || escaping == "dots" ||
            escaping == "values",
        "unknown escaping chosen", accept);
  // Reached with an empty input or with one that begins with a line end.
  if (accept.empty()) {
    Check(n.format == Format::Text && escaping == "underscores", "wrong default format");
  }
}

void CheckEncoding(std::string_view acceptEncoding) {
  const Encoding e = plumeter::prom::NegotiateEncoding(acceptEncoding);
  const std::string_view name = plumeter::prom::ContentEncodingName(e);
  switch (e) {
    case Encoding::Identity:
      Check(name.empty(), "identity has a coding name", acceptEncoding);
      break;
    case Encoding::Gzip:
      Check(name == "gzip", "gzip has another name", acceptEncoding);
      break;
    case Encoding::Zstd:
      Check(name == "zstd", "zstd has another name", acceptEncoding);
      break;
    default:
      plumeter::fuzz::Fail("coding outside the enumeration", acceptEncoding);
  }
  // A coding the client never named (by name or "*") is never chosen.
  if (e != Encoding::Identity) {
    // The expected names are lower case, so the header is folded first, ASCII letters only:
    // "GZIP;q=1" becomes "gzip;q=1" and the name is found in it.
    std::string lower(acceptEncoding);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Asks only whether the name occurs somewhere in the header; q-values play no part in this
    // check.
    Check(lower.find(name) != std::string::npos || lower.find('*') != std::string::npos,
          "a coding the client did not name", acceptEncoding);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = plumeter::fuzz::AsText(data, size);
  // Only the first line end splits. "text/plain\ngzip" has it at 10, which gives "text/plain" and
  // "gzip"; later line ends stay in the second part. When it is the last byte, substr(nl + 1)
  // starts exactly at the end and yields an empty header.
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) {
    CheckFormat(text);
    CheckEncoding(text);
  } else {
    CheckFormat(text.substr(0, nl));
    CheckEncoding(text.substr(nl + 1));
  }
  return 0;
}
