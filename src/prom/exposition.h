// Content negotiation, encodings and compression of the metrics answer.
// Every function here is a pure function of its arguments and safe from any thread; the
// negotiation functions take raw header text and are fit to be fuzzed directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "prom/registry.h"

namespace plumeter::prom {

enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompactText };

struct Negotiated {
  Format format = Format::Text;
  std::string contentType;  // with its "; escaping=" part
};

// From the Accept header (empty when absent). An entry with weight 0 is never chosen, but
// its escaping parameter still counts like that of any entry visited before the choice.
Negotiated NegotiateFormat(std::string_view accept);

enum class Encoding { Identity, Gzip, Zstd };

// From the Accept-Encoding header (empty when absent). Coding names are matched without
// regard to case; an entry with a malformed weight is ignored.
Encoding NegotiateEncoding(std::string_view acceptEncoding);
std::string_view ContentEncodingName(Encoding e);  // "", "gzip", "zstd"

// The families in the chosen format, appended to out. Metric and label names are classic
// (NewDesc and the gather refuse others), so every escaping scheme leaves them unchanged.
void Encode(Format format, const std::vector<Family>& families, std::string& out);

// The value as the text format writes it: 1, NaN, +Inf, 1.234567e+06, 0.5, 1e-05.
std::string FormatValue(double v);

// Compresses a whole answer: gzip at the default level, zstd at level 1 (its fastest
// standard level). Identity returns the data unchanged.
Result<std::string> Compress(Encoding e, std::string_view data);

}  // namespace plumeter::prom
