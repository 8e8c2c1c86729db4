// Durations: any text either fails with a message quoting it, or gives a value that formats
// back to text parsing to the same value, and whose negation parses to the negated value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "utils/duration.h"

using plumeter::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = plumeter::fuzz::AsText(data, size);
  const auto d = plumeter::utils::ParseDuration(text);
  if (!d) {
    Check(!d.error().message().empty(), "a rejection without a message", text);
    return 0;
  }

  const std::string formatted = plumeter::utils::FormatDuration(d.value());
  const auto again = plumeter::utils::ParseDuration(formatted);
  Check(again.has_value(), "formatted duration does not parse", formatted);
  Check(again.value() == d.value(), "formatted duration parses to another value", formatted);

  // A sign in front flips the value; the range is symmetric except for its lowest value,
  // whose positive counterpart is out of range.
  if (!text.empty() && text.front() != '-' && text.front() != '+') {
    const auto negated = plumeter::utils::ParseDuration("-" + std::string(text));
    Check(negated.has_value() && negated.value() == -d.value(), "'-' does not negate", text);
    const auto plus = plumeter::utils::ParseDuration("+" + std::string(text));
    Check(plus.has_value() && plus.value() == d.value(), "'+' changes the value", text);
  }
  return 0;
}
