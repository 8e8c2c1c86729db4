#include "fetch/body_sink.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace plumeter::fetch {
namespace {

std::string gzipOf(const std::string& text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible output, so a single deflate call with Z_FINISH can
  // complete; the string is cut to the real size afterwards.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

BodyLimits limits(std::size_t maxBody = 1 << 20) { return {maxBody, nullptr}; }

// Feeds the wire bytes in pieces of the given size; the body, or "error: <reason>".
std::string feed(const BodyLimits& l, bool gzip, const std::string& wire, std::size_t piece,
                 std::size_t announced = 0) {
  BodySink sink(l);
  if (auto err = sink.begin(announced, gzip)) return "error: " + err->reason;
  for (std::size_t i = 0; i < wire.size(); i += piece) {
    if (auto err = sink.put(wire.data() + i, std::min(piece, wire.size() - i))) {
      return "error: " + err->reason;
    }
  }
  if (auto err = sink.finish()) return "error: " + err->reason;
  return sink.take();
}

TEST(BodySink, DecodesWhatArrivesInAnyPieces) {
  // Compressible and long: one wire byte inflates to far more than a read's worth.
  std::string text;
  // About 509,000 bytes in total, which stays under the default bound of 1 << 20 = 1,048,576.
  for (int i = 0; i < 20000; ++i) text += "{\"plugin_id\":\"out_" + std::to_string(i) + "\"},";
  const std::string coded = gzipOf(text);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, coded.size()}) {
    EXPECT_EQ(feed(limits(), true, coded, piece), text) << piece;
  }
  EXPECT_EQ(feed(limits(), false, text, 1000), text);
  // Members back to back make one body.
  EXPECT_EQ(feed(limits(), true, gzipOf("first half, ") + gzipOf("second half"), 5),
            "first half, second half");
}

TEST(BodySink, RefusesWhatCannotBeTaken) {
  // Cutting four bytes removes half of gzip's eight-byte trailer, so the input is refused although
  // its compressed data is whole. Bytes after a finished member are taken as the start of another,
  // hence the header error for "junk". The bound itself is allowed: 5000 bytes pass at 5000 and
  // fail at 4999.
  const std::string coded = gzipOf(std::string(5000, 'x'));
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"gzip cut short", feed(limits(), true, coded.substr(0, coded.size() - 4), 100),
       "error: gzip: unexpected end of the compressed data"},
      {"not gzip", feed(limits(), true, "plain text", 100), "error: gzip: incorrect header check"},
      {"bytes after the last member", feed(limits(), true, coded + "junk", 100),
       "error: gzip: incorrect header check"},
      {"announced over the bound", feed(limits(1000), false, "", 1, 1001),
       "error: the body exceeds 1000 bytes"},
      {"exactly the bound", feed(limits(5000), true, coded, 100), std::string(5000, 'x')},
      {"inflates past the bound", feed(limits(4999), true, coded, 100),
       "error: the body exceeds 4999 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Plain or gzip, with or without an announced length: the same body, read in 4 KiB pieces.
TEST(BodySink, ReassemblesTheBodyFromItsReads) {
  const std::string text(100000, 'x');
  for (const std::size_t announced : {text.size(), std::size_t{0}}) {
    for (const bool gzip : {false, true}) {
      BodySink sink(limits());
      ASSERT_FALSE(sink.begin(announced, gzip));
      // The announced length stays that of the plain text even when the shorter gzip bytes are
      // sent, so it is not held against the wire count.
      const std::string wire = gzip ? gzipOf(text) : text;
      for (std::size_t i = 0; i < wire.size(); i += 4096) {
        // The last piece is shorter: 100,000 plain bytes make 24 pieces of 4096 and one of 1696.
        ASSERT_FALSE(sink.put(wire.data() + i, std::min<std::size_t>(4096, wire.size() - i)));
      }
      ASSERT_FALSE(sink.finish());
      const std::string body = sink.take();
      EXPECT_EQ(body, text) << announced << " " << gzip;
    }
  }
}

}  // namespace
}  // namespace plumeter::fetch
