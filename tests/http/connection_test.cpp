// The wire behaviour of one connection, driven byte for byte.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/mux.h"
#include "http/serve_bytes.h"
#include "reply.h"

namespace plumeter::http {
namespace {

using boost::beast::http::field;
using testing::ParseReplies;
using testing::ParseReply;
using testing::Reply;
using testing::WithoutDate;

// Far more than a socket takes at once, and no two 8-byte pieces alike, so that a piece sent
// twice, lost or out of order shows.
const std::string& BigBody() {
  static const std::string body = [] {
    std::string b;
    // Each piece is seven hex digits and a newline, 8 bytes, so the loop ends at exactly 4 MiB
    // after 524288 pieces. Seven digits are wide enough for every index, which keeps the pieces
    // equal in length and distinct. The static is built on first use and then shared.
    for (int i = 0; b.size() < (4u << 20); ++i) b += fmt::format("{:07x}\n", i);
    return b;
  }();
  return body;
}

Response Text(std::string body) {
  Response res;
  res.body() = std::move(body);
  return res;
}

std::shared_ptr<ServeMux> Mux() {
  auto mux = std::make_shared<ServeMux>();
  EXPECT_TRUE(mux->Handle("/hello", [](const Request& r) {
    Response res = Text("hello " + std::string(r.method_string()));
    res.set(field::content_type, "text/plain");
    return res;
  }));
  EXPECT_TRUE(mux->Handle(
      "/blocking", [](const Request&) { return Text("from a worker"); }, true));
  EXPECT_TRUE(
      mux->Handle("/throws", [](const Request&) -> Response { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(mux->Handle("/inject", [](const Request&) {
    Response res = Text("dropped");
    res.set("X-Evil", "a\r\nSet-Cookie: b");
    res.set("Bad Name", "c");
    res.result(204);
    return res;
  }));
  EXPECT_TRUE(mux->Handle("/echo", [](const Request& r) { return Text(r.body()); }));
  EXPECT_TRUE(mux->Handle("/big", [](const Request&) { return Text(BigBody()); }));
  EXPECT_TRUE(mux->Handle("/bye", [](const Request&) {
    Response res = Text("bye");
    res.set(field::connection, "close");
    return res;
  }));
  EXPECT_TRUE(mux->Handle("/informational", [](const Request&) {
    Response res = Text("never sent as 1xx");
    res.result(101);
    return res;
  }));
  EXPECT_TRUE(mux->Handle("/length", [](const Request&) {
    Response res = Text("four");
    res.set(field::content_length, "99");
    res.set(field::transfer_encoding, "chunked");
    return res;
  }));
  return mux;
}

// Ends with the blank line that closes a head, so it can be appended straight after another
// request. Its reply then proves that the connection went on and that the request before it was
// consumed to the exact byte; its absence proves that the connection ended.
constexpr std::string_view kGetHello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(ConnectionTest, ReplyCarriesHandlerHeadersDateAndLength) {
  const std::string bytes = ServeBytes(Mux(), kGetHello);
  // The Date value changes between runs, so its line is cut out here and checked by shape below.
  EXPECT_EQ(WithoutDate(bytes),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nhello GET");
  Reply r;
  ASSERT_GT(ParseReply(bytes, r), 0u);
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  EXPECT_EQ(r.Header("Date").size(), 29u);
  EXPECT_TRUE(r.Header("Date").ends_with(" GMT"));
}

TEST(ConnectionTest, HeadGetsHeadersWithTheLengthAndNoBody) {
  const std::string bytes = ServeBytes(
      Mux(), "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply head;
  // The true makes ParseReply stop after the head. Without it, the Content-Length of 10 would make
  // it take the first ten bytes of the next reply as a body.
  const std::size_t used = ParseReply(bytes, head, true);
  ASSERT_GT(used, 0u);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "10");  // "hello HEAD"
  // The next bytes are the second reply, not a body.
  const auto rest = ParseReplies(std::string_view(bytes).substr(used));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].body, "hello GET");
}

TEST(ConnectionTest, KeepAliveServesPipelinedRequestsInOrder) {
  // The POST declares 5 bytes, abcde, and the next GET follows them directly. A body read one byte
  // short or long would spoil that request line and lose the third reply.
  const auto replies = ParseReplies(
      ServeBytes(Mux(), std::string(kGetHello) +
                            "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n"
                            "abcdeGET /blocking HTTP/1.1\r\nHost: x\r\n\r\n" +
                            std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].body, "hello GET");
  EXPECT_EQ(replies[1].body, "hello POST");
  EXPECT_EQ(replies[2].body, "from a worker");
  EXPECT_EQ(replies[3].body, "hello GET");
  // HTTP/1.1 stays open by default, so the replies need no Connection header to say so.
  for (const auto& r : replies) EXPECT_FALSE(r.Has("Connection"));
}

TEST(ConnectionTest, HeadsAndRepliesTooLargeForTheSocketAtOnceArriveWhole) {
  // The head arrives in several reads and the reply leaves in several writes.
  std::string bigHead = "GET /big HTTP/1.1\r\nHost: x\r\n";
  // Ten fields of 60000 bytes make a head of about 600 kB. Each value stays below the 64 KiB field
  // limit and the whole below 1 MiB, so size alone gives no ground for refusal.
  for (int i = 0; i < 10; ++i)
    bigHead += fmt::format("X-Big-{}: {}\r\n", i, std::string(60000, 'h'));
  bigHead += "\r\n";
  const std::string bytes =
      ServeBytes(Mux(), bigHead + "HEAD /big HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(kGetHello));
  Reply big;
  const std::size_t used = ParseReply(bytes, big);
  ASSERT_GT(used, 0u);
  EXPECT_EQ(big.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not two strings of 4 MiB.
  EXPECT_TRUE(big.body == BigBody()) << "body of " << big.body.size() << " bytes differs";
  Reply head;
  const std::size_t headUsed = ParseReply(std::string_view(bytes).substr(used), head, true);
  ASSERT_GT(headUsed, 0u);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(BigBody().size()));
  const auto rest = ParseReplies(std::string_view(bytes).substr(used + headUsed));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].body, "hello GET");
}

TEST(ConnectionTest, BodiesReachTheHandlerWholeChunkedOrNot) {
  const auto replies =
      ParseReplies(ServeBytes(Mux(),
                              "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n"
                              "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz" +
                                  std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].body, "abcde");
  EXPECT_EQ(replies[1].body, "xyz");
  EXPECT_EQ(replies[2].body, "hello GET");
}

TEST(ConnectionTest, Http10ClosesUnlessAskedToKeepAlive) {
  // Two requests go out but one reply comes back, because HTTP/1.0 closes by default. The missing
  // Host header is accepted here, though the same omission in HTTP/1.1 gets a 400.
  auto replies =
      ParseReplies(ServeBytes(Mux(), "GET /hello HTTP/1.0\r\n\r\nGET /hello HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Header("Connection"), "close");

  replies = ParseReplies(ServeBytes(
      Mux(), "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /hello HTTP/1.0\r\n\r\n"));
  // The first request asks to stay open and its reply confirms it; the second does not ask, so it
  // is answered and then the connection closes.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].Header("Connection"), "keep-alive");
  EXPECT_EQ(replies[1].Header("Connection"), "close");
}

TEST(ConnectionTest, ConnectionCloseFromClientOrHandlerEndsTheConnection) {
  auto replies =
      ParseReplies(ServeBytes(Mux(), "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" +
                                         std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].Header("Connection"), "close");

  // Here the client asks for nothing: the Connection header set by the handler itself ends the
  // connection, and the request after it stays unanswered.
  replies = ParseReplies(
      ServeBytes(Mux(), "GET /bye HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "bye");
}

TEST(ConnectionTest, BadRequestsGetAnErrorReplyAndTheConnectionCloses) {
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;
  };
  // The value alone is 10 bytes over 1 MiB, so the head exceeds its limit whatever the other lines
  // add.
  const std::string oversizedHead =
      "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n";
  // Both body cases are one byte over 1 MiB: 1048577 is 1048576 + 1, and the chunk size 100001 is
  // the same number in hex. The declared case sends none of its body, so the refusal has to rest
  // on the length header.
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400, "400 Bad Request"},
      {"bad version", "GET /hello HTTP/x\r\n\r\n", 400, "400 Bad Request"},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "400 Bad Request: malformed request target"},
      {"relative target", "GET hello HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "400 Bad Request: malformed request target"},
      {"no host", "GET /hello HTTP/1.1\r\n\r\n", 400,
       "400 Bad Request: missing required Host header"},
      {"two hosts", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
       "400 Bad Request: too many Host headers"},
      {"bad header", "GET /hello HTTP/1.1\r\nHost: x\r\nBad Header: y\r\n\r\n", 400,
       "400 Bad Request"},
      {"bad chunk", "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400, "400 Bad Request"},
      {"http/2", "GET /hello HTTP/2.0\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"huge head", oversizedHead, 431, "431 Request Header Fields Too Large"},
      // Within the head limit, but more than one field can hold.
      {"huge field",
       "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
      {"huge trailer",
       "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
           std::string(70000, 't') + "\r\n\r\n",
       431, "431 Request Header Fields Too Large"},
      {"huge declared body", "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n",
       413, "413 Request Entity Too Large"},
      {"huge chunked body",
       "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n" +
           std::string(0x100001, 'b') + "\r\n0\r\n\r\n",
       413, "413 Request Entity Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid request after the bad one is never answered.
    const auto replies = ParseReplies(ServeBytes(Mux(), c.request + std::string(kGetHello)));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, c.status);
    EXPECT_EQ(replies[0].body, c.body);
    EXPECT_EQ(replies[0].Header("Connection"), "close");
  }
}

TEST(ConnectionTest, BodyUpToTheLimitIsAccepted) {
  // 1048576 equals 1 << 20, one less than the length refused above, so the limit itself is still
  // allowed. The second reply shows that the whole body was consumed.
  const auto replies = ParseReplies(
      ServeBytes(Mux(), "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
                            std::string(1 << 20, 'b') + std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].body, "hello POST");
}

TEST(ConnectionTest, FieldsUpTo64KiBAreAccepted) {
  // 64 KiB less the 3 bytes that Beast's fields cannot hold.
  const std::string value((64 << 10) - 3, 'v');
  const std::string name((64 << 10) - 3, 'n');
  const auto replies = ParseReplies(ServeBytes(
      Mux(), "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + value + "\r\n" + name + ": v\r\n\r\n" +
                 "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + value + "v\r\n\r\n"));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[1].status, 431);
}

TEST(ConnectionTest, ClientThatVanishesMidRequestGetsNothing) {
  // The input stops inside the head, then after 2 of 10 body bytes, then before the first byte. No
  // request is complete, so not even an error reply is sent.
  EXPECT_EQ(ServeBytes(Mux(), "GET /hello HTTP/1.1\r\nHo"), "");
  EXPECT_EQ(ServeBytes(Mux(), "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"),
            "");
  EXPECT_EQ(ServeBytes(Mux(), ""), "");
}

TEST(ConnectionTest, ExpectContinueIsAnsweredBeforeTheBody) {
  const std::string bytes = ServeBytes(
      Mux(),
      "POST /hello HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab");
  // The raw bytes are compared because ParseReplies would misread them: the interim reply has no
  // Content-Length, so the final reply would be taken as its body.
  ASSERT_TRUE(bytes.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << bytes;
  EXPECT_TRUE(bytes.ends_with("hello POST"));
}

TEST(ConnectionTest, HandlerExceptionBecomes500AndClose) {
  const auto replies = ParseReplies(
      ServeBytes(Mux(), "GET /throws HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 500);
  EXPECT_EQ(replies[0].body, "500 Internal Server Error");
  EXPECT_EQ(replies[0].Header("Connection"), "close");
}

TEST(ConnectionTest, HandlerHeadersCannotSplitTheReply) {
  const std::string bytes =
      WithoutDate(ServeBytes(Mux(), "GET /inject HTTP/1.1\r\nHost: x\r\n\r\n"));
  // No Set-Cookie line of its own, no invalid name, and 204 carries neither body nor length.
  EXPECT_EQ(bytes, "HTTP/1.1 204 No Content\r\nX-Evil: a  Set-Cookie: b\r\n\r\n");
}

TEST(ConnectionTest, FramingIsTheConnectionsWhateverTheHandlerSet) {
  // An informational status cannot end a request; a handler's own length or coding would
  // desynchronise the next request on the connection.
  const auto replies = ParseReplies(ServeBytes(Mux(),
                                               "GET /informational HTTP/1.1\r\nHost: x\r\n\r\n"
                                               "GET /length HTTP/1.1\r\nHost: x\r\n\r\n" +
                                                   std::string(kGetHello)));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].status, 500);
  EXPECT_EQ(replies[1].body, "four");
  EXPECT_EQ(replies[1].Header("Content-Length"), "4");
  EXPECT_FALSE(replies[1].Has("Transfer-Encoding"));
  EXPECT_EQ(replies[2].body, "hello GET");
}

}  // namespace
}  // namespace plumeter::http
