// Accept and Accept-Encoding negotiation. Pure functions of the header text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "prom/exposition.h"
#include "utils/ascii.h"

namespace plumeter::prom {
namespace {

constexpr std::string_view kTextType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at sep and hands each trimmed part to f.
template <class F>
void ForEachPart(std::string_view s, char sep, F&& f) {
  // Empty parts are handed over too: "a,,b" gives three calls and an empty text gives one, so f
  // has to cope with an empty part.
  while (true) {
    size_t pos = s.find(sep);
    f(Trim(s.substr(0, pos)));
    if (pos == std::string_view::npos) return;
    s.remove_prefix(pos + 1);
  }
}

// A weight as written after "q="; nullopt when it is not a number.
std::optional<double> ParseWeight(std::string_view text) {
  text = Trim(text);
  double q = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q);
  // The whole text must be consumed, so "0.5x" is refused. NaN is refused because it compares
  // false both ways and would break the ordering in ParseAccept. The range is not checked here.
  if (ec != std::errc() || end != text.data() + text.size() || std::isnan(q)) return std::nullopt;
  return q;
}

// One entry of an Accept header. Its views point into the header text, which must outlive it.
struct MediaRange {
  std::string_view type, subtype;
  double q = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  // Parameter names are case-insensitive; a repeated parameter counts with its last value.
  std::string_view Param(std::string_view name) const {
    // Stays empty when the parameter is absent, so callers cannot tell a missing parameter from an
    // empty one.
    std::string_view value;
    for (const auto& [n, v] : params) {
      if (utils::EqualsFold(n, name)) value = v;
    }
    return value;
  }
  // 0 for type/subtype, 1 for type/*, 2 for */*: concrete entries win a tie in weight.
  int Wildcards() const { return (type == "*") + (subtype == "*"); }
};

// Splits the header at commas and each entry at semicolons; the first item is the media range and
// the rest are parameters. The result is sorted with the most preferred entry first.
std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> entries;
  ForEachPart(header, ',', [&](std::string_view part) {
    MediaRange m;
    bool first = true, valid = true;
    ForEachPart(part, ';', [&](std::string_view item) {
      if (first) {
        first = false;
        size_t slash = item.find('/');
        if (slash == std::string_view::npos) {
          valid = item == "*";
          m.type = m.subtype = "*";
        } else if (item.find('/', slash + 1) != std::string_view::npos) {
          valid = false;
        } else {
          m.type = Trim(item.substr(0, slash));
          m.subtype = Trim(item.substr(slash + 1));
        }
        return;
      }
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) return;
      std::string_view name = Trim(item.substr(0, eq)), value = Trim(item.substr(eq + 1));
      // Removes one pair of quotes, so version="0.0.4" compares equal to 0.0.4. The size check
      // keeps a single quote mark from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (utils::EqualsFold(name, "q")) {
        // A weight that is not a number makes the entry unacceptable rather than preferred.
        m.q = ParseWeight(value).value_or(0);
      } else {
        m.params.emplace_back(name, value);
      }
    });
    if (valid) entries.push_back(std::move(m));
  });
  std::stable_sort(entries.begin(), entries.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    return a.Wildcards() < b.Wildcards();
  });
  return entries;
}

bool IsKnownEscaping(std::string_view e) {
  return e == "allow-utf-8" || e == "underscores" || e == "dots" || e == "values";
}

Negotiated Make(Format format, std::string_view encoding, std::string_view escaping) {
  Negotiated n;
  n.format = format;
  if (format == Format::Text) {
    n.contentType = kTextType;
  } else {
    n.contentType = kProtoType;
    n.contentType += encoding;
  }
  n.contentType += "; escaping=";
  n.contentType += escaping;
  return n;
}

}  // namespace

Negotiated NegotiateFormat(std::string_view accept) {
  // Carried across entries: each one visited may replace it with a known escaping, even if that
  // entry is not chosen. Unknown values leave the previous one in place.
  std::string_view escaping = "underscores";
  for (const auto& m : ParseAccept(accept)) {
    if (std::string_view e = m.Param("escaping"); IsKnownEscaping(e)) escaping = e;
    // Weight 0 means "not acceptable" (RFC 9110): such an entry is never chosen.
    if (m.q <= 0) continue;
    if (utils::EqualsFold(m.type, "application") &&
        utils::EqualsFold(m.subtype, "vnd.google.protobuf") &&
        m.Param("proto") == "io.prometheus.client.MetricFamily") {
      // An encoding outside these three does not end the search; the loop goes on to the next
      // entry.
      std::string_view enc = m.Param("encoding");
      if (enc == "delimited") return Make(Format::ProtoDelimited, enc, escaping);
      if (enc == "text") return Make(Format::ProtoText, enc, escaping);
      if (enc == "compact-text") return Make(Format::ProtoCompactText, enc, escaping);
    }
    if (utils::EqualsFold(m.type, "text") && utils::EqualsFold(m.subtype, "plain")) {
      // A missing version is accepted as 0.0.4. With another version the entry is passed over.
      std::string_view version = m.Param("version");
      if (version.empty() || version == "0.0.4") return Make(Format::Text, "", escaping);
    }
  }
  return Make(Format::Text, "", escaping);
}

// Picks the offer with the highest weight among the codings listed. "gzip;q=0.5, zstd" gives zstd,
// since a coding without a weight counts as 1.
Encoding NegotiateEncoding(std::string_view acceptEncoding) {
  struct Coding {
    std::string_view name;
    double q;
  };
  std::vector<Coding> codings;
  ForEachPart(acceptEncoding, ',', [&](std::string_view part) {
    if (part.empty()) return;
    Coding c{part, 1};
    if (size_t semi = part.find(';'); semi != std::string_view::npos) {
      c.name = Trim(part.substr(0, semi));
      bool ok = true;
      ForEachPart(part.substr(semi + 1), ';', [&](std::string_view param) {
        size_t eq = param.find('=');
        if (eq == std::string_view::npos || !utils::EqualsFold(Trim(param.substr(0, eq)), "q"))
          return;
        auto q = ParseWeight(param.substr(eq + 1));
        // Unlike ParseAccept, a weight outside 0 to 1 discards the whole entry: "gzip;q=1.5" is
        // treated as if gzip were not listed.
        if (q && *q >= 0 && *q <= 1) {
          c.q = *q;
        } else {
          ok = false;  // a malformed weight: the entry is ignored
        }
      });
      if (!ok) return;
    }
    codings.push_back(c);
  });

  constexpr std::pair<Encoding, std::string_view> kOffers[] = {
      {Encoding::Identity, "identity"}, {Encoding::Gzip, "gzip"}, {Encoding::Zstd, "zstd"}};
  Encoding best = Encoding::Identity;
  // Starts below 0 so that an entry with weight 0 is still recorded and can be told from no match
  // at all.
  double bestQ = -1;
  for (const auto& [encoding, name] : kOffers) {
    for (const auto& c : codings) {
      // The comparison is strict, so a tie goes to the earlier offer: "gzip, zstd" gives gzip. "*"
      // matches whichever offer is being tried, identity first.
      if (c.q > bestQ && (c.name == "*" || utils::EqualsFold(c.name, name))) {
        bestQ = c.q;
        best = encoding;
      }
    }
  }
  // A best weight of 0 means every match was refused: "gzip;q=0" records gzip at 0 and must still
  // end as identity.
  return bestQ == 0 ? Encoding::Identity : best;
}

std::string_view ContentEncodingName(Encoding e) {
  switch (e) {
    case Encoding::Gzip:
      return "gzip";
    case Encoding::Zstd:
      return "zstd";
    case Encoding::Identity:
      break;
  }
  return "";
}

}  // namespace plumeter::prom
