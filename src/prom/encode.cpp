// The text exposition format, version 0.0.4, and the choice between it and the
// protocol-buffer formats.
#include <cmath>
#include <string_view>

#include "prom/exposition.h"
#include "prom/proto_encoding.h"
#include "prom/value_format.h"

namespace plumeter::prom {
namespace {

// Appends s with the given bytes escaped; the common case (nothing to escape) is one append.
void AppendEscaped(std::string& out, std::string_view s, bool escapeQuote) {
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
      sawInf = sawInf || (std::isinf(p.bound) && p.bound > 0);
      AppendSample(out, f.name, "_bucket", m, "le", p.bound, p.value);
    } else {
      AppendSample(out, f.name, "", m, "quantile", p.bound, p.value);
    }
  }
  // The +Inf bucket is implied by the count; scrapers expect it written out.
  if (histogram && !sawInf) {
    AppendSample(out, f.name, "_bucket", m, "le", INFINITY, static_cast<double>(m.sampleCount));
  }
  AppendSample(out, f.name, "_sum", m, "", 0, m.value);
  AppendSample(out, f.name, "_count", m, "", 0, static_cast<double>(m.sampleCount));
}

// "# HELP", "# TYPE" and one line per sample (summaries and histograms expanded into their
// quantile/bucket, _sum and _count lines).
void AppendTextFamily(std::string& out, const Family& f) {
  out.append("# HELP ");
  out.append(f.name);
  out.push_back(' ');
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

}  // namespace

void Encode(Format format, const std::vector<Family>& families, std::string& out) {
  if (format != Format::Text) {
    AppendProtoFamilies(out, families, format);
    return;
  }
  // Close to the final size, so that a large answer is not copied while it grows.
  size_t size = out.size();
  for (const auto& f : families) {
    size += 2 * f.name.size() + f.help.size() + 32;
    for (const auto& m : f.metrics) {
      size += f.name.size() + 28;  // braces, blank, value, line feed
      for (const auto& l : m.labels) size += l.name.size() + l.value.size() + 4;
    }
  }
  out.reserve(size);
  for (const auto& f : families) AppendTextFamily(out, f);
}

}  // namespace plumeter::prom
