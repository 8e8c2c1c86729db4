// The strict decoder: every key is known, every value has the shape its field needs.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "web/bcrypt_hash.h"
#include "web/config.h"
#include "web/names.h"
#include "yaml/parse.h"
#include "yaml/scalar.h"

namespace plumeter::web {

namespace {

using yaml::Document;
using yaml::Node;
using yaml::NodeKind;

// Gives only the line; LoadWebConfig puts the path in front of it.
tl::unexpected<Error> At(const Node& node, std::string_view what) {
  return Fail(fmt::format("line {}: {}", node.line, what));
}

std::string_view KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kMapping:
      return "a mapping";
    case NodeKind::kSequence:
      return "a list";
    case NodeKind::kScalar:
      break;
  }
  return "a scalar";
}

// A scalar that does not resolve counts as not null, so Text hands on its raw value instead of
// failing.
bool IsNull(const Node& node) {
  if (node.kind != NodeKind::kScalar) return false;
  auto typed = yaml::Resolve(node);
  return typed && typed->type == yaml::ScalarType::kNull;
}

// Any scalar reads as text (a header value of 1 is "1"); null is the empty text.
Result<std::string> Text(const Node& node, std::string_view key) {
  if (node.kind != NodeKind::kScalar) {
    return At(node, fmt::format("{} must be text, not {}", key, KindName(node.kind)));
  }
  // A key written without a value thus reads like one left out: an empty "cert_file:" does not
  // turn TLS on.
  if (IsNull(node)) return std::string();
  return node.value;
}

// Null is an error here, unlike in Text and TextList: a switch written without a value is refused
// and does not fall back to its default.
Result<bool> Bool(const Node& node, std::string_view key) {
  if (node.kind == NodeKind::kScalar) {
    auto typed = yaml::Resolve(node);
    if (typed && typed->type == yaml::ScalarType::kBool) return typed->boolean;
  }
  return At(node, fmt::format("{} must be true or false", key));
}

// Null gives an empty list, but a lone scalar is refused and not taken as a list of one. A null
// item becomes an empty string, and the first bad item ends the reading.
Result<std::vector<std::string>> TextList(const Document& doc, const Node& node,
                                          std::string_view key) {
  std::vector<std::string> out;
  if (IsNull(node)) return out;
  if (node.kind != NodeKind::kSequence) return At(node, fmt::format("{} must be a list", key));
  for (yaml::NodeId id : node.children) {
    auto item = Text(doc.at(id), key);
    if (!item) return Fail(item.error());
    out.push_back(std::move(item.value()));
  }
  return out;
}

// Calls visit(key, value) for each entry of a mapping (nothing for null), refusing repeated
// keys: in a security setting a silent "later one wins" hides mistakes.
template <class Visit>
Status EachEntry(const Document& doc, const Node& node, std::string_view section, Visit&& visit) {
  if (IsNull(node)) return {};
  if (node.kind != NodeKind::kMapping) {
    return At(node, fmt::format("{} must be a mapping, not {}", section, KindName(node.kind)));
  }
  std::vector<std::string_view> seen;
  // Children alternate between key and value, so key i belongs to value i + 1. Writing the bound
  // as i + 1 < size() avoids the unsigned wrap that size() - 1 would have on an empty mapping.
  for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
    const Node& key = doc.at(node.children[i]);
    if (key.kind != NodeKind::kScalar) {
      return At(key, fmt::format("the keys of {} must be text", section));
    }
    if (std::find(seen.begin(), seen.end(), key.value) != seen.end()) {
      return At(key, fmt::format("key {:?} is set twice in {}", key.value, section));
    }
    seen.push_back(key.value);
    // The first failure ends the walk. Entries visited before it have already been written to the
    // caller's struct, which is harmless because DecodeWebConfig then returns the error and drops
    // the half-filled configuration.
    if (auto st = visit(key, doc.at(node.children[i + 1])); !st) return st;
  }
  return {};
}

tl::unexpected<Error> UnknownKey(const Node& key, std::string_view section) {
  return At(key, fmt::format("field {} not found in {}", key.value, section));
}

// Joins a reader such as Text to the field it fills: on an error the field keeps its earlier value
// and the error, with its line, is passed on.
template <class T>
Status Assign(Result<T> r, T& out) {
  if (!r) return Fail(r.error());
  out = std::move(r.value());
  return {};
}

// Each branch checks one key by itself, because keys may come in any order. Rules that tie several
// fields together belong in CheckTls, which runs once the whole file is decoded.
Status DecodeTls(const Document& doc, const Node& node, TlsServerConfig& tls) {
  constexpr std::string_view kSection = "tls_server_config";
  return EachEntry(doc, node, kSection, [&](const Node& key, const Node& value) -> Status {
    const std::string& k = key.value;
    if (k == "cert_file") return Assign(Text(value, k), tls.cert_file);
    if (k == "key_file") return Assign(Text(value, k), tls.key_file);
    if (k == "cert") return Assign(Text(value, k), tls.cert);
    if (k == "key") return Assign(Text(value, k), tls.key);
    if (k == "client_ca_file") return Assign(Text(value, k), tls.client_ca_file);
    if (k == "client_ca") return Assign(Text(value, k), tls.client_ca);
    if (k == "client_allowed_sans") return Assign(TextList(doc, value, k), tls.client_allowed_sans);
    if (k == "prefer_server_cipher_suites") {
      return Assign(Bool(value, k), tls.prefer_server_cipher_suites);
    }
    if (k == "client_auth_type") {
      auto text = Text(value, k);
      if (!text) return Fail(text.error());
      // Empty text is in this table and means no client certificate, so a null client_auth_type is
      // accepted. The version table below has no such row, so a null min_version is an error.
      auto policy = FindClientAuth(*text);
      if (!policy) return At(value, fmt::format("invalid ClientAuth: {}", *text));
      tls.client_auth = *policy;
      return {};
    }
    if (k == "min_version" || k == "max_version") {
      auto text = Text(value, k);
      if (!text) return Fail(text.error());
      auto version = FindTlsVersion(*text);
      if (!version) return At(value, fmt::format("unknown TLS version: {}", *text));
      (k == "min_version" ? tls.min_version : tls.max_version) = *version;
      return {};
    }
    if (k == "cipher_suites" || k == "curve_preferences") {
      auto list = TextList(doc, value, k);
      if (!list) return Fail(list.error());
      // Every name is checked before the list is stored, and the list keeps the format's names,
      // not OpenSSL's. An error gives the line of the list, not that of the item.
      for (const auto& name : *list) {
        if (k == "cipher_suites" && !FindCipher(name)) {
          return At(value, fmt::format("unknown cipher: {}", name));
        }
        if (k == "curve_preferences" && !FindCurve(name)) {
          return At(value, fmt::format("unknown curve: {}", name));
        }
      }
      (k == "cipher_suites" ? tls.cipher_suites : tls.curve_preferences) = std::move(*list);
      return {};
    }
    return UnknownKey(key, kSection);
  });
}

// The headers an operator may set, with the values allowed where the format fixes them.
struct HeaderRule {
  std::string_view name;
  std::array<std::string_view, 2> values;  // empty: any value
};
// One allowed value is written with an empty second slot, as for "nosniff". An empty first slot
// means that any value will do, so a rule with a single value must use the first.
constexpr std::array kHeaders{
    HeaderRule{"Strict-Transport-Security", {}},
    HeaderRule{"X-Content-Type-Options", {"nosniff", {}}},
    HeaderRule{"X-Frame-Options", {"deny", "sameorigin"}},
    HeaderRule{"X-XSS-Protection", {}},
    HeaderRule{"Content-Security-Policy", {}},
};

// Both the header name and a fixed value are compared exactly, case included: "x-frame-options" is
// refused as a name, and "DENY" as a value of X-Frame-Options.
Status CheckHeader(const Node& key, const Node& value, const std::string& text) {
  auto rule = std::find_if(kHeaders.begin(), kHeaders.end(),
                           [&](const HeaderRule& r) { return r.name == key.value; });
  if (rule == kHeaders.end()) {
    return At(key, fmt::format("HTTP header {:?} can not be configured", key.value));
  }
  // A line break or other control byte would split the answer's header block.
  for (unsigned char c : text) {
    // The unsigned loop variable matters: as a signed char, a byte such as 0xC3 would be negative
    // and fall below 0x20. Here it passes, as does a tab, while a line feed (0x0a) is refused.
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return At(value, fmt::format("invalid value for {}: control characters", key.value));
    }
  }
  if (rule->values[0].empty()) return {};
  for (std::string_view allowed : rule->values) {
    // Skipping empty slots keeps an empty header value from matching the unused second slot of
    // "nosniff".
    if (!allowed.empty() && allowed == text) return {};
  }
  return At(value,
            fmt::format("invalid value for {}. Expected one of: {}, but got: {:?}", key.value,
                        rule->values[1].empty()
                            ? fmt::format("[{:?}]", rule->values[0])
                            : fmt::format("[{:?} {:?}]", rule->values[0], rule->values[1]),
                        text));
}

Status DecodeHttp(const Document& doc, const Node& node, HttpServerConfig& http) {
  constexpr std::string_view kSection = "http_server_config";
  return EachEntry(doc, node, kSection, [&](const Node& key, const Node& value) -> Status {
    if (key.value == "http2") return Assign(Bool(value, key.value), http.http2);
    if (key.value != "headers") return UnknownKey(key, kSection);
    // Going through EachEntry again gives the header names the same refusal of repeats as the keys
    // above them. Accepted headers keep the order of the file.
    return EachEntry(doc, value, "headers", [&](const Node& name, const Node& v) -> Status {
      auto text = Text(v, name.value);
      if (!text) return Fail(text.error());
      if (auto st = CheckHeader(name, v, *text); !st) return st;
      http.headers.emplace_back(name.value, std::move(*text));
      return {};
    });
  });
}

// Appends in file order; DecodeWebConfig sorts afterwards. EachEntry refuses repeated keys, so
// each name occurs once. A null password reads as empty text and fails the hash check.
Status DecodeUsers(const Document& doc, const Node& node, WebConfig& cfg) {
  return EachEntry(doc, node, "basic_auth_users",
                   [&](const Node& key, const Node& value) -> Status {
                     auto hash = Text(value, key.value);
                     if (!hash) return Fail(hash.error());
                     // The hash itself stays out of the message: it is a secret's image.
                     if (!IsBcryptHash(*hash)) {
                       return At(value, fmt::format("the password of user {:?} is not a bcrypt "
                                                    "hash ($2a$, $2b$ or $2y$ and cost 4 to 31)",
                                                    key.value));
                     }
                     cfg.users.emplace_back(key.value, std::move(*hash));
                     return {};
                   });
}

// The checks that concern the whole TLS section, in the format's order and words.
Status CheckTls(const TlsServerConfig& tls) {
  // Client settings count as enabling TLS, so a section with only a client CA gets past this line
  // and is reported below for its missing certificate.
  if (!tls.Enabled()) return {};
  if (!tls.cert.empty() && !tls.cert_file.empty()) {
    return Fail("at most one of cert and cert_file must be configured");
  }
  if (!tls.key.empty() && !tls.key_file.empty()) {
    return Fail("at most one of key and key_file must be configured");
  }
  if (!tls.client_ca.empty() && !tls.client_ca_file.empty()) {
    return Fail("at most one of client_ca and client_ca_file must be configured");
  }
  // Together with the tests above, this leaves exactly one source for the certificate, and the
  // next line does the same for the key.
  if (tls.cert.empty() && tls.cert_file.empty()) return Fail("missing cert_file or cert");
  if (tls.key.empty() && tls.key_file.empty()) return Fail("missing key_file or key");
  bool has_ca = !tls.client_ca.empty() || !tls.client_ca_file.empty();
  if (has_ca && tls.client_auth == ClientAuth::kNoClientCert) {
    return Fail("Client CA's have been configured without a Client Auth Policy");
  }
  bool verifies = tls.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                  tls.client_auth == ClientAuth::kRequireAndVerifyClientCert;
  // Without a CA no client certificate could ever verify.
  if (verifies && !has_ca) {
    return Fail(
        "client_auth_type VerifyClientCertIfGiven or RequireAndVerifyClientCert "
        "needs client_ca_file or client_ca");
  }
  // The names of a certificate that nobody verified prove nothing.
  if (!tls.client_allowed_sans.empty() && !verifies) {
    return Fail(
        "client_allowed_sans needs client_auth_type VerifyClientCertIfGiven or "
        "RequireAndVerifyClientCert");
  }
  // Compares the enumerators, so TlsVersion must stay declared from oldest to newest. A minimum of
  // TLS13 with a maximum of TLS12 compares 3 > 2 and is refused; equal versions pass.
  if (tls.min_version > tls.max_version) {
    return Fail("min_version is above max_version");
  }
  return {};
}

// An empty path must stay empty, since that means "not set": joined with a folder it would make
// Enabled() true. "/etc/web" and "a.pem" give "/etc/web/a.pem", while an absolute path is kept as
// it is.
std::string Join(std::string_view dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || dir.empty()) return path;
  return fmt::format("{}/{}", dir, path);
}

}  // namespace

bool TlsServerConfig::Enabled() const {
  return !cert_file.empty() || !key_file.empty() || !cert.empty() || !key.empty() ||
         client_auth != ClientAuth::kNoClientCert || !client_ca_file.empty() || !client_ca.empty();
}

Result<WebConfig> DecodeWebConfig(std::string_view text, std::string_view dir) {
  auto parsed = yaml::ParseFirstDocument(text);
  if (!parsed) return Fail(parsed.error());
  WebConfig cfg;
  if (!parsed->has_value()) return cfg;  // an empty file: the plain listener, as in the format
  const Document& doc = **parsed;
  auto err = EachEntry(doc, doc.at(doc.root), "the web configuration",
                       [&](const Node& key, const Node& value) -> Status {
                         const std::string& k = key.value;
                         if (k == "tls_server_config") return DecodeTls(doc, value, cfg.tls);
                         if (k == "http_server_config") return DecodeHttp(doc, value, cfg.http);
                         if (k == "basic_auth_users") return DecodeUsers(doc, value, cfg);
                         if (k == "rate_limit") {
                           return At(key,
                                     "rate_limit is not read from the web configuration; use "
                                     "the daemon's --use_ratelimit, --rate_limit_interval and "
                                     "--rate_limit_size options");
                         }
                         return UnknownKey(key, "the web configuration");
                       });
  if (!err) return Fail(err.error());
  // Has to wait for the whole walk, as a key's partner may stand further down the file. These
  // messages carry no line number because they concern several keys.
  if (auto tls = CheckTls(cfg.tls); !tls) return Fail(tls.error());
  // BasicAuth searches users by name with lower_bound and needs this order. Pairs sort by name
  // first, and since names are unique the hash never decides.
  std::sort(cfg.users.begin(), cfg.users.end());
  cfg.tls.cert_file = Join(dir, cfg.tls.cert_file);
  cfg.tls.key_file = Join(dir, cfg.tls.key_file);
  cfg.tls.client_ca_file = Join(dir, cfg.tls.client_ca_file);
  return cfg;
}

}  // namespace plumeter::web
