/*
 * Tests the choice of response format from an Accept header and of compression from an
 * Accept-Encoding header. Both are tables of header and expected result, and neither negotiation
 * can fail: a header with nothing usable falls back to plain text or to no compression.
 */
#include <gtest/gtest.h>

#include "prom/exposition.h"

namespace plumeter::prom {
namespace {

// These prefixes stop where the negotiated part begins, and each case appends its own ending.
constexpr std::string_view kText = "text/plain; version=0.0.4; charset=utf-8; escaping=";
constexpr std::string_view kProto =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
constexpr std::string_view kDelimitedAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

TEST(NegotiateFormat, Table) {
  struct Case {
    std::string accept;
    Format format;
    std::string contentType;
  } cases[] = {
      {"", Format::Text, std::string(kText) + "underscores"},
      {"application/openmetrics-text; version=1.0.0", Format::Text,
       std::string(kText) + "underscores"},
      {std::string(kDelimitedAccept), Format::ProtoDelimited,
       std::string(kProto) + "delimited; escaping=underscores"},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text",
       Format::ProtoText, std::string(kProto) + "text; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-"
       "text;escaping=dots",
       Format::ProtoCompactText, std::string(kProto) + "compact-text; escaping=dots"},
      {"text/plain;version=0.0.4;escaping=allow-utf-8", Format::Text,
       std::string(kText) + "allow-utf-8"},
      // Wrong proto, unknown encoding or version: passed over.
      {"application/vnd.google.protobuf;proto=other;encoding=delimited", Format::Text,
       std::string(kText) + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json,"
       "text/plain;version=1.0.0",
       Format::Text, std::string(kText) + "underscores"},
      // Weight orders the entries; at equal weight the concrete one comes first.
      {"text/plain;q=0.5," + std::string(kDelimitedAccept) + ";q=0.7", Format::ProtoDelimited,
       std::string(kProto) + "delimited; escaping=underscores"},
      {"*/*;escaping=values," + std::string(kDelimitedAccept), Format::ProtoDelimited,
       std::string(kProto) + "delimited; escaping=underscores"},
      // An entry visited before the choice lends its escaping even when it is not chosen.
      {"application/openmetrics-text;escaping=values;q=0.9,text/plain;q=0.5", Format::Text,
       std::string(kText) + "values"},
      // An unknown escaping value is ignored; an invalid media range is skipped.
      {"text/plain;escaping=bogus", Format::Text, std::string(kText) + "underscores"},
      {"a/b/c;escaping=dots,nonsense;escaping=dots," + std::string(kDelimitedAccept),
       Format::ProtoDelimited, std::string(kProto) + "delimited; escaping=underscores"},
      // Weight 0 means not acceptable; an unreadable weight counts as 0.
      {std::string(kDelimitedAccept) + ";q=0", Format::Text, std::string(kText) + "underscores"},
      {std::string(kDelimitedAccept) + ";q=high", Format::Text, std::string(kText) + "underscores"},
      {" text/plain ; version = 0.0.4 ; escaping = \"dots\" ", Format::Text,
       std::string(kText) + "dots"},
      {",,;;,=,*", Format::Text, std::string(kText) + "underscores"},
  };
  for (const auto& c : cases) {
    // Puts the header into any failure message, as the cases share the same checks.
    SCOPED_TRACE(c.accept);
    auto n = NegotiateFormat(c.accept);
    EXPECT_EQ(n.format, c.format);
    EXPECT_EQ(n.contentType, c.contentType);
  }
}

// The server's order of preference settles ties, not the order in the header: gzip beats zstd at
// equal weight either way round. A missing weight counts as 1, so "identity;q=0.5, zstd" gives
// zstd. Unlike in the Accept table, a malformed weight drops the entry instead of making it 0.
// Even "identity;q=0" ends in Identity, as there is nothing else to fall back on. Names match
// without regard to case, and parameters other than q are ignored.
TEST(NegotiateEncoding, Table) {
  struct Case {
    std::string header;
    Encoding want;
  } cases[] = {
      {"", Encoding::Identity},
      {"gzip", Encoding::Gzip},
      {"gzip, zstd", Encoding::Gzip},  // equal weight: offered first wins
      {"zstd, gzip", Encoding::Gzip},
      {"zstd;q=1.0, gzip;q=0.5", Encoding::Zstd},
      {"*", Encoding::Identity},
      {"br, deflate", Encoding::Identity},
      {"gzip;q=0", Encoding::Identity},
      {"identity;q=0", Encoding::Identity},
      {"identity;q=0.1, *;q=0.5", Encoding::Identity},  // "*" lends its weight to identity first
      {"identity;q=0.5, zstd", Encoding::Zstd},
      {"GZIP", Encoding::Gzip},
      {"gzip;q=2, zstd;q=0.1", Encoding::Zstd},    // out of range weight: entry ignored
      {"gzip;q=abc, zstd;q=0.1", Encoding::Zstd},  // malformed weight: entry ignored
      {"gzip ; q=0.3 , zstd ; q=0.2", Encoding::Gzip},
      {"gzip;level=9", Encoding::Gzip},
      {",,; ,", Encoding::Identity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(NegotiateEncoding(c.header), c.want);
  }
  // Identity has an empty name, so it cannot be written out as an encoding like the other two.
  EXPECT_EQ(ContentEncodingName(Encoding::Identity), "");
  EXPECT_EQ(ContentEncodingName(Encoding::Gzip), "gzip");
  EXPECT_EQ(ContentEncodingName(Encoding::Zstd), "zstd");
}

}  // namespace
}  // namespace plumeter::prom
