// The text exposition format, version 0.0.4, and the protocol-buffer formats.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include <cmath>
#include <cstdint>
#include <string_view>

#include "prom/exposition.h"
#include "prom/metrics.pb.h"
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

// The protocol-buffer formats, on the client data model's generated classes.
namespace pb = io::prometheus::client;

pb::MetricType ProtoType(MetricType t) {
  switch (t) {
    case MetricType::Counter:
      return pb::COUNTER;
    case MetricType::Gauge:
      return pb::GAUGE;
    case MetricType::Summary:
      return pb::SUMMARY;
    case MetricType::Untyped:
      return pb::UNTYPED;
    case MetricType::Histogram:
      return pb::HISTOGRAM;
  }
  return pb::UNTYPED;
}

// A cumulative count held as a double, clamped into uint64 instead of overflowing.
uint64_t ToCount(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

void FillMetric(const Metric& m, MetricType type, pb::Metric& out) {
  for (const auto& l : m.labels) {
    auto* lp = out.add_label();
    lp->set_name(l.name.data(), l.name.size());
    lp->set_value(l.value.data(), l.value.size());
  }
  switch (type) {
    case MetricType::Counter:
      out.mutable_counter()->set_value(m.value);
      break;
    case MetricType::Gauge:
      out.mutable_gauge()->set_value(m.value);
      break;
    case MetricType::Untyped:
      out.mutable_untyped()->set_value(m.value);
      break;
    case MetricType::Summary: {
      auto* s = out.mutable_summary();
      s->set_sample_count(m.sampleCount);
      s->set_sample_sum(m.value);
      for (const auto& p : m.points) {
        auto* q = s->add_quantile();
        q->set_quantile(p.bound);
        q->set_value(p.value);
      }
      break;
    }
    case MetricType::Histogram: {
      auto* h = out.mutable_histogram();
      h->set_sample_count(m.sampleCount);
      h->set_sample_sum(m.value);
      for (const auto& p : m.points) {
        auto* b = h->add_bucket();
        b->set_upper_bound(p.bound);
        b->set_cumulative_count(ToCount(p.value));
      }
      break;
    }
  }
}

void AppendDelimited(std::string& out, const pb::MetricFamily& msg) {
  size_t size = msg.ByteSizeLong();
  size_t at = out.size();
  size_t prefix = google::protobuf::io::CodedOutputStream::VarintSize64(size);
  out.resize(at + prefix + size);
  auto* p = reinterpret_cast<uint8_t*>(out.data() + at);
  p = google::protobuf::io::CodedOutputStream::WriteVarint64ToArray(size, p);
  msg.SerializeWithCachedSizesToArray(p);
}

void AppendProtoText(std::string& out, const pb::MetricFamily& msg, bool singleLine) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(singleLine);
  std::string text;
  printer.PrintToString(msg, &text);
  // The library ends single-line output with a blank and multi-line output with a line feed;
  // either way we end each family with exactly one line feed.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  out += text;
  out.push_back('\n');
}

// Fills msg (cleared first) with the family in the client data model.
void ToProto(const Family& family, pb::MetricFamily& msg) {
  msg.Clear();
  msg.set_name(family.name);
  msg.set_help(family.help);
  msg.set_type(ProtoType(family.type));
  msg.mutable_metric()->Reserve(static_cast<int>(family.metrics.size()));
  for (const auto& m : family.metrics) FillMetric(m, family.type, *msg.add_metric());
}

// Every family in one of the protocol-buffer formats: delimited as varint length + message;
// text and compact-text as the library's text format (multi-line or one line), each followed
// by a line feed.
void AppendProtoFamilies(std::string& out, const std::vector<Family>& families, Format format) {
  // One message for all the families: a cleared message keeps its sub-messages and string
  // capacity. Not kept between scrapes, so no thread holds the largest family it ever encoded.
  pb::MetricFamily msg;
  for (const auto& f : families) {
    ToProto(f, msg);
    if (format == Format::ProtoDelimited) {
      AppendDelimited(out, msg);
    } else {
      AppendProtoText(out, msg, format == Format::ProtoCompactText);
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
