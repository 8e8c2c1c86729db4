// Test helpers: parsing raw HTTP replies and a small blocking loopback client with timeouts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/ascii.h"

namespace plumeter::http::testing {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* Find(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (utils::EqualsFold(n, name)) return &v;
    }
    return nullptr;
  }
  std::string Header(std::string_view name) const {
    const auto* v = Find(name);
    return v ? *v : std::string();
  }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
};

// Parses one reply at the front of bytes; returns the bytes it used, 0 when incomplete.
// A reply without Content-Length reads to the end; withoutBody: a HEAD reply.
inline std::size_t ParseReply(std::string_view bytes, Reply& out, bool withoutBody = false) {
  const auto headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return 0;
  std::string_view head = bytes.substr(0, headEnd);
  out = Reply{};
  const auto lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  if (statusLine.size() < 12) return 0;
  out.status = std::stoi(std::string(statusLine.substr(9, 3)));
  std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(pos, end - pos);
    const auto colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    pos = end + 2;
  }
  std::size_t used = headEnd + 4;
  if (withoutBody) return used;
  const std::string length = out.Header("Content-Length");
  if (length.empty()) {
    out.body = std::string(bytes.substr(used));
    return bytes.size();
  }
  const std::size_t n = std::stoul(length);
  if (bytes.size() < used + n) return 0;
  out.body = std::string(bytes.substr(used, n));
  return used + n;
}

inline std::vector<Reply> ParseReplies(std::string_view bytes) {
  std::vector<Reply> replies;
  while (!bytes.empty()) {
    Reply r;
    const std::size_t used = ParseReply(bytes, r);
    if (used == 0) break;
    replies.push_back(std::move(r));
    bytes.remove_prefix(used);
  }
  return replies;
}

// The reply bytes with the Date line taken out, for byte-exact comparisons.
inline std::string WithoutDate(std::string bytes) {
  for (auto at = bytes.find("\r\nDate: "); at != std::string::npos; at = bytes.find("\r\nDate: ")) {
    bytes.erase(at, bytes.find("\r\n", at + 2) - at);
  }
  return bytes;
}

// A blocking client on 127.0.0.1 or ::1. Every read gives up after ten seconds.
class Client {
 public:
  explicit Client(std::uint16_t port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int rc = -1;
    if (v6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(port);
      addr.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    connected_ = rc == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The next whole reply, or nothing when the peer closed or went silent first.
  std::optional<Reply> Read(bool withoutBody = false) {
    for (;;) {
      Reply r;
      const std::size_t used = ParseReply(pending_, r, withoutBody);
      if (used > 0 && (!r.Header("Content-Length").empty() || withoutBody)) {
        pending_.erase(0, used);
        return r;
      }
      if (!Fill()) {
        if (ParseReply(pending_, r, withoutBody) > 0) {
          pending_.clear();
          return r;
        }
        return std::nullopt;
      }
    }
  }

  // True when the peer closes the connection with nothing more to read. A connection still
  // in the listen queue when the listener closes is reset instead.
  bool ClosedByPeer() {
    char c;
    if (!pending_.empty()) return false;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool Fill() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace plumeter::http::testing
