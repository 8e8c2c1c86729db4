/*
 * Writes one metric family in the text format by appending to the caller's string.
 * AppendTextFamily writes the two header lines and then the samples: a summary or histogram goes
 * through AppendDistribution, which makes several AppendSample calls from one Metric, and a sample
 * of another type takes a single line. What the string already holds is kept, so families can be
 * appended one after another.
 */
#include "prom/text_encoding.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "prom/value_format.h"

namespace plumeter::prom {
namespace {

// Appends s with the given bytes escaped; the common case (nothing to escape) is one append.
void AppendEscaped(std::string& out, std::string_view s, bool escapeQuote) {
  // start is the first byte not yet copied. For a"b the quote at index 1 flushes a, the escape
  // follows, start becomes 2 and the final append adds b.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' && c != '\n' && (c != '"' || !escapeQuote)) continue;
    out.append(s.data() + start, i - start);
    out += c == '\n' ? "\\n" : c == '\\' ? "\\\\" : "\\\"";
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

// name{labels,extra="value"} value
void AppendSample(std::string& out, std::string_view name, std::string_view suffix, const Metric& m,
                  std::string_view extraName, double extraValue, double value) {
  out.append(name);
  out.append(suffix);
  // An empty extraName means there is no extra label, and extraValue is then ignored; without
  // labels of either kind the braces are left out too.
  if (!m.labels.empty() || !extraName.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& l : m.labels) {
      if (!first) out.push_back(',');
      first = false;
      out.append(l.name);
      out.append("=\"");
      AppendEscaped(out, l.value, true);
      out.push_back('"');
    }
    if (!extraName.empty()) {
      if (!first) out.push_back(',');
      out.append(extraName);
      out.append("=\"");
      AppendValue(out, extraValue);
      out.push_back('"');
    }
    out.push_back('}');
  }
  out.push_back(' ');
  AppendValue(out, value);
  out.push_back('\n');
}

void AppendDistribution(std::string& out, const Family& f, const Metric& m) {
  bool histogram = f.type == MetricType::Histogram;
  bool sawInf = false;
  for (const auto& p : m.points) {
    if (histogram) {
      // A +Inf bucket already among the points must suppress the implied one below, or the same
      // series would appear twice.
      sawInf = sawInf || (std::isinf(p.bound) && p.bound > 0);
      // Bucket values are written as they stand, not summed here, so they must already be
      // cumulative.
      AppendSample(out, f.name, "_bucket", m, "le", p.bound, p.value);
    } else {
      AppendSample(out, f.name, "", m, "quantile", p.bound, p.value);
    }
  }
  // The +Inf bucket is implied by the count; scrapers expect it written out.
  if (histogram && !sawInf) {
    AppendSample(out, f.name, "_bucket", m, "le", INFINITY, static_cast<double>(m.sampleCount));
  }
  // For summaries and histograms m.value holds the sum of the observations.
  AppendSample(out, f.name, "_sum", m, "", 0, m.value);
  AppendSample(out, f.name, "_count", m, "", 0, static_cast<double>(m.sampleCount));
}

}  // namespace

void AppendTextFamily(std::string& out, const Family& f) {
  out.append("# HELP ");
  out.append(f.name);
  out.push_back(' ');
  // Help text stands unquoted, so quotes stay as they are, but a raw newline would end the comment
  // line early.
  AppendEscaped(out, f.help, false);
  out.append("\n# TYPE ");
  out.append(f.name);
  out.push_back(' ');
  out.append(TypeWord(f.type));
  out.push_back('\n');
  for (const auto& m : f.metrics) {
    if (f.type == MetricType::Summary || f.type == MetricType::Histogram) {
      AppendDistribution(out, f, m);
    } else {
      AppendSample(out, f.name, "", m, "", 0, m.value);
    }
  }
}

}  // namespace plumeter::prom
