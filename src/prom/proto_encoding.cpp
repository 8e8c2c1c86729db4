#include "prom/proto_encoding.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include <cstdint>

#include "prom/metrics.pb.h"

namespace plumeter::prom {
namespace {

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

void AppendText(std::string& out, const pb::MetricFamily& msg, bool singleLine) {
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

}  // namespace

void AppendProtoFamilies(std::string& out, const std::vector<Family>& families, Format format) {
  // One message for all the families: a cleared message keeps its sub-messages and string
  // capacity. Not kept between scrapes, so no thread holds the largest family it ever encoded.
  pb::MetricFamily msg;
  for (const auto& f : families) {
    ToProto(f, msg);
    if (format == Format::ProtoDelimited) {
      AppendDelimited(out, msg);
    } else {
      AppendText(out, msg, format == Format::ProtoCompactText);
    }
  }
}

}  // namespace plumeter::prom
