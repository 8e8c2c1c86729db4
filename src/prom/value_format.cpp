#include "prom/value_format.h"

#include <array>
#include <charconv>
#include <cmath>

#include "prom/exposition.h"
#include "utils/quote.h"

namespace plumeter::prom {
namespace {

// The exponent of a scientific form "d.ddde±XX".
int ExponentOf(std::string_view sci) {
  // For 1.5e-04 the part after the e is -04, which parses to -4.
  std::string_view e = sci.substr(sci.find('e') + 1);
  if (!e.empty() && e.front() == '+') e.remove_prefix(1);  // from_chars takes no plus sign
  int exp = 0;
  std::from_chars(e.data(), e.data() + e.size(), exp);
  return exp;
}

// Rewrites the shortest scientific form "d.ddde±XX" of exponent exp as a plain decimal; only
// used for exponents in [-4, 5], so the result stays short.
void AppendPlain(std::string& out, std::string_view sci, int exp) {
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::array<char, 24> digits{};
  size_t n = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits[n++] = c;
  }
  if (negative) out.push_back('-');
  if (exp < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits.data(), n);
    return;
  }
  size_t intDigits = static_cast<size_t>(exp) + 1;
  if (n <= intDigits) {
    out.append(digits.data(), n);
    out.append(intDigits - n, '0');
    return;
  }
  out.append(digits.data(), intDigits);
  out.push_back('.');
  out.append(digits.data() + intDigits, n - intDigits);
}

}  // namespace

void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (v == 0) {  // also -0, which the text format writes as 0
    out.push_back('0');
    return;
  }
  // Whole numbers below 10^6 are written plainly, and most gauges are such counts.
  if (std::abs(v) < 1e6 && v == std::trunc(v)) {
    std::array<char, 8> digits;
    auto [last, err] =
        std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<int32_t>(v));
    if (err == std::errc()) {
      out.append(digits.data(), last);
      return;
    }
  }
  // Shortest digits that read back as the same double; the exponent decides the layout.
  std::array<char, 32> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<size_t>(end - buf.data()));
  if (ec != std::errc()) {
    out += "NaN";  // cannot happen with a 32-byte buffer
    return;
  }
  int exp = ExponentOf(sci);
  if (exp < -4 || exp >= 6) {
    out.append(sci);  // to_chars already writes at least two exponent digits
  } else {
    AppendPlain(out, sci, exp);
  }
}

std::string FormatValue(double v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

bool IsKnownType(MetricType type) { return !TypeWord(type).empty(); }

std::string_view TypeWord(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Summary:
      return "summary";
    case MetricType::Untyped:
      return "untyped";
    case MetricType::Histogram:
      return "histogram";
  }
  return "";
}

std::string CompactText(const Metric& m) {
  std::string out;
  for (const auto& l : m.labels) {
    out += "label:<name:";
    utils::AppendQuoted(out, l.name);
    out += " value:";
    utils::AppendQuoted(out, l.value);
    out += " > ";
  }
  switch (m.type) {
    case MetricType::Counter:
    case MetricType::Gauge:
    case MetricType::Untyped:
      out += TypeWord(m.type);
      out += ":<value:";
      AppendValue(out, m.value);
      out += " >";
      break;
    case MetricType::Summary:
    case MetricType::Histogram: {
      bool summary = m.type == MetricType::Summary;
      out += summary ? "summary:<sample_count:" : "histogram:<sample_count:";
      out += std::to_string(m.sampleCount);
      out += " sample_sum:";
      AppendValue(out, m.value);
      for (const auto& p : m.points) {
        out += summary ? " quantile:<quantile:" : " bucket:<cumulative_count:";
        AppendValue(out, summary ? p.bound : p.value);
        out += summary ? " value:" : " upper_bound:";
        AppendValue(out, summary ? p.value : p.bound);
        out += " >";
      }
      out += " >";
      break;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace plumeter::prom
