// The monitor agent's plugin list, as fetched bodies arrive. A decoded list has valid UTF-8
// in every string, survives being written back as plain JSON and decoded again unchanged,
// and reports exactly its plugins outside the "input" category, in order. Keeping the extended
// fields decides nothing else: the same bodies decode, to the same records.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "metrics/plugin_decoder.h"
#include "metrics/plugin_fields.h"
#include "utils/utf8.h"

namespace {

using plumeter::fuzz::Check;
using plumeter::metrics::Plugin;

void AppendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : s) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test against 0x20;
    // the cast keeps it at 195.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += fmt::format("\\u{:04x}", b);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string Encode(const std::vector<Plugin>& plugins) {
  std::string out = R"({"plugins":[)";
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    const Plugin& p = plugins[i];
    if (i > 0) out += ',';
    out += R"({"plugin_id":)";
    AppendJsonString(out, p.PluginID);
    out += R"(,"plugin_category":)";
    AppendJsonString(out, p.PluginCategory);
    out += R"(,"type":)";
    AppendJsonString(out, p.Type);
    // In a format string "}}" prints one brace, so the tail "{}}}" is the last number followed by
    // the brace that closes the plugin object.
    out += fmt::format(R"(,"retry_count":{},"buffer_queue_length":{},)"
                       R"("buffer_total_queued_size":{}}})",
                       p.RetryCount, p.BufferQueueLength, p.BufferTotalQueuedSize);
  }
  out += "]}";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = plumeter::fuzz::AsText(data, size);
  auto decoded = plumeter::metrics::decodePlugins(body);
  auto extended = plumeter::metrics::decodePlugins(body, true);
  // Both decodes must agree on success before their records can be compared; two failures skip the
  // comparison and go on to the message check.
  Check(decoded.has_value() == extended.has_value(), "the extended decode fails differently", body);
  if (decoded && extended) {
    // Works on a copy whose Extras are emptied after their count is checked, so the comparison
    // below is left with the ordinary fields.
    std::vector<Plugin> stripped = extended.value().Plugins;
    for (Plugin& p : stripped) {
      Check(p.Extras.size() == plumeter::metrics::kPluginFieldCount, "extras missing", body);
      p.Extras.clear();
    }
    Check(stripped == decoded.value().Plugins, "the extended decode gives other records", body);
  }
  if (!decoded) {
    Check(!decoded.error().message().empty(), "a failure without a message", body);
    return 0;
  }
  // A copy, because decoded is moved from further down while these records still serve as the
  // reference for the round trip and for the expected list.
  const std::vector<Plugin> plugins = decoded.value().Plugins;
  for (const Plugin& p : plugins) {
    Check(plumeter::utils::ValidUTF8(p.PluginID) && plumeter::utils::ValidUTF8(p.PluginCategory) &&
              plumeter::utils::ValidUTF8(p.Type),
          "a decoded string is not UTF-8", body);
  }

  const std::string encoded = Encode(plugins);
  const auto again = plumeter::metrics::decodePlugins(encoded);
  Check(again.has_value(), "the decoded list written back does not decode", encoded);
  Check(again.value().Plugins == plugins, "the decoded list written back decodes differently",
        encoded);

  const auto reported = plumeter::metrics::reportedPlugins(std::move(decoded).value());
  // The filter is restated here independently of reportedPlugins. For categories input, output,
  // filter it expects output, filter; comparing whole vectors also catches a changed order or a
  // dropped duplicate.
  std::vector<Plugin> expected;
  for (const Plugin& p : plugins) {
    if (p.PluginCategory != "input") expected.push_back(p);
  }
  Check(reported == expected, "reported plugins are not the non-input ones in order", body);
  return 0;
}
