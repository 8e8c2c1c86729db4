/*
 * Checks how metric families become response bytes: number formatting, the text and protobuf
 * encodings, and compression. SampleFamilies feeds the encoders; the text output is compared with
 * a literal, while the protobuf forms are parsed back by the library and handed to
 * ExpectSameAsSource. Both the literal and that helper spell out expected values, so a change to
 * the sample data has to be carried into them. Compressed output is unpacked with zlib and zstd
 * directly and compared with the input.
 */
#include "prom/exposition.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "prom/metrics.pb.h"
#include "test_collectors.h"

namespace plumeter::prom {
namespace {

namespace pb = io::prometheus::client;
using testing::Sample;

// Pins where the notation changes: 999999 stays plain but 1e6 becomes "1e+06", and 0.0001 stays
// plain but 0.00001 becomes "1e-05". Exponents have a sign and at least two digits. Negative zero
// loses its sign, and 0.1 + 0.2 needs all 17 digits to read back as the same double.
TEST(FormatValue, Table) {
  struct Case {
    double v;
    std::string want;
  } cases[] = {
      {1, "1"},
      {0, "0"},
      {-0.0, "0"},
      {-1, "-1"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {1234567, "1.234567e+06"},
      {123456, "123456"},
      {100000, "100000"},
      {999999, "999999"},
      {-999999, "-999999"},
      {-1e6, "-1e+06"},
      {1e6, "1e+06"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {0.5, "0.5"},
      {5242880, "5.24288e+06"},
      {-0.00012345, "-0.00012345"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatValue(c.v), c.want) << c.want;
    // NaN never equals itself, so the read-back check is limited to finite values. Negative zero
    // passes it, as 0 and -0.0 compare equal.
    if (std::isfinite(c.v)) {
      EXPECT_EQ(std::strtod(c.want.c_str(), nullptr), c.v) << c.want;  // reads back the same
    }
  }
}

// One family for each of four metric types, with the awkward characters placed on purpose: a label
// value holding a quote, a backslash and a line feed, and a help text holding the last two.
std::vector<Family> SampleFamilies() {
  auto cpu = NewDesc("cpu_usage", "cpu usage", {"name"});
  auto status = NewDesc("exporter_status", "exporter status\nwith \\ escapes", {});
  auto sum = NewDesc("rpc_seconds", "rpc", {});
  auto hist = NewDesc("size_bytes", "size", {"path"});
  Metric summary = Sample(sum, MetricType::Summary, 7.5);
  summary.sampleCount = 3;
  // In a summary, a point is a quantile and its value; in the histogram below, it is an upper
  // bound and a cumulative count. There {1000, 4} includes the one observation already counted
  // under 100, so three lie between the bounds.
  summary.points = {{0.5, 2}, {0.99, 4}};
  Metric histogram = Sample(hist, MetricType::Histogram, 300, {{"path", "/x"}});
  histogram.sampleCount = 4;
  histogram.points = {{100, 1}, {1000, 4}};
  return {
      {"cpu_usage",
       "cpu usage",
       MetricType::Gauge,
       {Sample(cpu, MetricType::Gauge, 12.5, {{"name", "cpu"}}),
        Sample(cpu, MetricType::Gauge, 1234567, {{"name", "a\"b\\c\nd"}})}},
      {"exporter_status",
       "exporter status\nwith \\ escapes",
       MetricType::Counter,
       {Sample(status, MetricType::Counter, 1)}},
      {"rpc_seconds", "rpc", MetricType::Summary, {summary}},
      {"size_bytes", "size", MetricType::Histogram, {histogram}},
  };
}

// Quotes, backslashes and line feeds are escaped in label values. The le label follows the
// sample's own labels, and the +Inf bucket, which is not among the points, takes its 4 from
// sampleCount.
TEST(Encode, TextFormat) {
  std::string out;
  Encode(Format::Text, SampleFamilies(), out);
  EXPECT_EQ(out,
            "# HELP cpu_usage cpu usage\n"
            "# TYPE cpu_usage gauge\n"
            "cpu_usage{name=\"cpu\"} 12.5\n"
            "cpu_usage{name=\"a\\\"b\\\\c\\nd\"} 1.234567e+06\n"
            "# HELP exporter_status exporter status\\nwith \\\\ escapes\n"
            "# TYPE exporter_status counter\n"
            "exporter_status 1\n"
            "# HELP rpc_seconds rpc\n"
            "# TYPE rpc_seconds summary\n"
            "rpc_seconds{quantile=\"0.5\"} 2\n"
            "rpc_seconds{quantile=\"0.99\"} 4\n"
            "rpc_seconds_sum 7.5\n"
            "rpc_seconds_count 3\n"
            "# HELP size_bytes size\n"
            "# TYPE size_bytes histogram\n"
            "size_bytes_bucket{path=\"/x\",le=\"100\"} 1\n"
            "size_bytes_bucket{path=\"/x\",le=\"1000\"} 4\n"
            "size_bytes_bucket{path=\"/x\",le=\"+Inf\"} 4\n"
            "size_bytes_sum{path=\"/x\"} 300\n"
            "size_bytes_count{path=\"/x\"} 4\n");
}

// Compares by position, so the encoder must keep the order of families, samples and points. It
// returns void because fatal assertions require that; a failed one leaves this helper but not the
// calling test.
void ExpectSameAsSource(const std::vector<pb::MetricFamily>& got) {
  auto families = SampleFamilies();
  ASSERT_EQ(got.size(), families.size());
  EXPECT_EQ(got[0].name(), "cpu_usage");
  EXPECT_EQ(got[0].type(), pb::GAUGE);
  ASSERT_EQ(got[0].metric_size(), 2);
  EXPECT_EQ(got[0].metric(1).label(0).name(), "name");
  EXPECT_EQ(got[0].metric(1).label(0).value(), "a\"b\\c\nd");
  EXPECT_EQ(got[0].metric(1).gauge().value(), 1234567);
  // No timestamp was set on the sample, so the field must be absent, not present with a zero.
  EXPECT_FALSE(got[0].metric(1).has_timestamp_ms());
  EXPECT_EQ(got[1].help(), "exporter status\nwith \\ escapes");
  EXPECT_EQ(got[1].type(), pb::COUNTER);
  EXPECT_EQ(got[1].metric(0).counter().value(), 1);
  EXPECT_EQ(got[2].metric(0).summary().quantile(1).quantile(), 0.99);
  EXPECT_EQ(got[2].metric(0).summary().sample_count(), 3u);
  EXPECT_EQ(got[3].metric(0).histogram().bucket(1).cumulative_count(), 4u);
  EXPECT_EQ(got[3].metric(0).histogram().sample_sum(), 300);
}

// Each message is preceded by its length as a varint, with nothing in between, so the stream can
// only be split by reading the lengths in turn.
TEST(Encode, ProtoDelimitedParsesBack) {
  std::string out;
  Encode(Format::ProtoDelimited, SampleFamilies(), out);
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(out.data()),
                                            static_cast<int>(out.size()));
  std::vector<pb::MetricFamily> got;
  uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    // The limit confines the parser to this message; without it, the first parse would run on into
    // the next length prefix. Popping it afterwards lets the loop read on.
    auto limit = in.PushLimit(static_cast<int>(size));
    ASSERT_TRUE(got.emplace_back().ParseFromCodedStream(&in));
    ASSERT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
  }
  // The loop also stops on a length it cannot read, so reaching the last byte is checked
  // separately.
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(out.size()));
  ExpectSameAsSource(got);
}

// Both text encodings: one family per chunk ending in a line feed, parsed by the library.
TEST(Encode, ProtoTextFormsParseBack) {
  for (Format format : {Format::ProtoText, Format::ProtoCompactText}) {
    std::string out;
    Encode(format, SampleFamilies(), out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::vector<pb::MetricFamily> got;
    // Families start with their name field; split there.
    size_t pos = 0;
    while (pos < out.size()) {
      // The match needs "name" right after a line feed, so the names of nested labels, which are
      // indented or on the same line, do not split a family. The chunk keeps its line feed: with
      // pos 0 and a match at 120, it spans 121 characters and the next starts at 121.
      size_t next = out.find("\nname: ", pos);
      std::string chunk =
          out.substr(pos, next == std::string::npos ? std::string::npos : next + 1 - pos);
      // The compact form must put a whole family on one line, so its closing line feed is the only
      // one.
      if (format == Format::ProtoCompactText) {
        EXPECT_EQ(std::count(chunk.begin(), chunk.end(), '\n'), 1) << chunk;
      }
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(chunk, &got.emplace_back()))
          << chunk;
      pos = next == std::string::npos ? out.size() : next + 1;
    }
    ExpectSameAsSource(got);
  }
}

// Unpacks in a single call, so the output must fit the 1 MiB buffer; a larger test input needs a
// larger buffer here. Adding 16 to the window bits makes zlib expect a gzip wrapper. The checks
// are non-fatal because fatal ones cannot be used in a function that returns a value.
std::string Gunzip(const std::string& data) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Sizes its buffer from the frame header, so it also requires Compress to record the content size
// there.
std::string Unzstd(const std::string& data) {
  auto size = ZSTD_getFrameContentSize(data.data(), data.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  std::string out(size, '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

TEST(Compress, RoundTrips) {
  // Encoding repeatedly into the same string builds a long, repetitive input, which the size
  // checks below depend on.
  std::string text;
  for (int i = 0; i < 200; ++i) Encode(Format::Text, SampleFamilies(), text);
  // Bytes that do not compress need more room than a metrics text ever does.
  std::string noise(300000, '\0');
  // A xorshift generator with a fixed seed gives the same noise on each run. The seed must not be
  // zero, or each step would yield zero again.
  std::uint32_t x = 2463534242u;
  for (char& ch : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  // The empty string is included because it must still produce a valid gzip stream and zstd frame.
  for (const std::string& input : {std::string(), text, noise}) {
    auto gz = Compress(Encoding::Gzip, input);
    ASSERT_TRUE(gz.has_value());
    EXPECT_EQ(static_cast<unsigned char>(gz.value()[0]), 0x1f);  // gzip magic
    EXPECT_EQ(Gunzip(gz.value()), input);
    auto zs = Compress(Encoding::Zstd, input);
    ASSERT_TRUE(zs.has_value());
    EXPECT_EQ(Unzstd(zs.value()), input);
    // Only the text can meet the one-fifth bound: noise does not shrink, and for empty input the
    // bound would be zero bytes.
    if (input == text) {
      EXPECT_LT(gz.value().size(), input.size() / 5);
      EXPECT_LT(zs.value().size(), input.size() / 5);
    }
    EXPECT_EQ(Compress(Encoding::Identity, input).value(), input);
  }
  // The per-thread contexts are reset between answers.
  EXPECT_EQ(Gunzip(Compress(Encoding::Gzip, "again").value()), "again");
  EXPECT_EQ(Unzstd(Compress(Encoding::Zstd, "again").value()), "again");
}

}  // namespace
}  // namespace plumeter::prom
