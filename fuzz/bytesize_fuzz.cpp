// Byte sizes: the unit is case-blind and may have blanks after it, and a parsed size written
// back as plain digits parses to itself (every result came from a double, so it is exact).
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "utils/bytesize.h"

using plumeter::fuzz::Check;
using plumeter::utils::ParseByteSize;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = plumeter::fuzz::AsText(data, size);
  const auto parsed = ParseByteSize(text);

  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto upperParsed = ParseByteSize(upper);
  Check(upperParsed.has_value() == parsed.has_value(), "letter case changes acceptance", text);

  const auto spaced = ParseByteSize(std::string(text) + " \t");
  Check(spaced.has_value() == parsed.has_value(), "trailing blanks change acceptance", text);

  if (!parsed) {
    Check(!parsed.error().message().empty(), "a rejection without a message", text);
    return 0;
  }
  const std::uint64_t v = parsed.value();
  Check(upperParsed.value() == v, "letter case changes the value", text);
  Check(spaced.value() == v, "trailing blanks change the value", text);

  const std::string digits = std::to_string(v);
  for (const std::string& again : {digits, digits + "b", digits + " B"}) {
    const auto back = ParseByteSize(again);
    Check(back.has_value() && back.value() == v, "a parsed size does not parse back", again);
  }
  return 0;
}
