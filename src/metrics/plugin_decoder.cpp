#include "metrics/plugin_decoder.h"

#include <fmt/format.h>

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "metrics/json_rewrite.h"
#include "metrics/key_fold.h"
#include "metrics/plugin_fields.h"
#include "utils/utf8.h"

namespace plumeter::metrics {
namespace {

constexpr std::size_t kNoField = kPluginFieldCount;

constexpr std::string_view kPluginsKey = "plugins";
constexpr std::string_view kRetryKey = "retry";

bool keyIs(std::string_view key, std::string_view want) {
  return key == want || (keyMayFold(key) && keyMatchesFolded(key, want));
}

// The row of the field a key names among the rows under `parent` (record fields only unless
// extended), or kNoField. A key matches exactly first, then without regard to case; the keys
// under one parent differ from each other even when folded, so the first hit is the only one.
std::size_t lookupField(std::string_view parent, std::string_view key, bool extended) {
  const auto candidate = [&](const PluginField& f) {
    return f.parent == parent && (extended || isRecordField(f));
  };
  for (std::size_t i = 0; i < kPluginFieldCount; ++i) {
    if (candidate(kPluginFields[i]) && kPluginFields[i].key == key) return i;
  }
  if (!keyMayFold(key)) return kNoField;
  for (std::size_t i = 0; i < kPluginFieldCount; ++i) {
    if (candidate(kPluginFields[i]) && keyMatchesFolded(key, kPluginFields[i].key)) return i;
  }
  return kNoField;
}

// Any JSON number as a double; one beyond the double range gives nullopt.
std::optional<double> parseNumber(std::string_view raw) {
  double v = 0;
  const char* end = raw.data() + raw.size();
  const auto [ptr, ec] = std::from_chars(raw.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

bool isPluginsKey(std::string_view key) { return keyIs(key, kPluginsKey); }

// A whole number within int64, written without fraction or exponent.
std::optional<std::int64_t> parseWholeNumber(std::string_view raw) {
  std::int64_t v = 0;
  const char* end = raw.data() + raw.size();
  const auto [ptr, ec] = std::from_chars(raw.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// The plugin list decoder: a small state machine over where in the document the parser
// stands, fed with whole keys, strings and number texts by the parser's handler below.
class PluginListRules {
 public:
  explicit PluginListRules(bool extended) : extended_(extended) {}

  bool Null() {
    switch (at_) {
      case At::Top:
        at_ = At::Done;
        return true;
      case At::PluginsValue:
        // The last "plugins" counts, null included: it empties what an earlier one gave.
        data_.Plugins.clear();
        at_ = At::RootKey;
        return true;
      case At::Element:
        // A null plugin is an empty one, with nothing reported in the extended fields either.
        building_.emplace_back();
        if (extended_) building_.back().Extras.assign(kPluginFieldCount, kAbsent);
        return true;
      case At::FieldValue:
        at_ = afterField_;
        return true;
      case At::RetryValue:
        at_ = At::PluginKey;
        return true;
      default:
        return scalarSkipped("null");
    }
  }
  bool Bool() { return scalar("a boolean"); }

  // Numbers come as their text, so that 1.0 and 1e3 can be told from 1.
  bool Number(std::string_view raw) {
    if (at_ == At::FieldValue && kind() == FieldKind::Number) {
      if (const auto v = parseNumber(raw)) setExtra(*v);
      at_ = afterField_;
      return true;
    }
    if (at_ != At::FieldValue || kind() != FieldKind::Integer) return scalar("a number");
    const auto v = parseWholeNumber(raw);
    if (!v) {
      return fail(fmt::format("{}: want a whole number within the signed 64-bit range, got {}",
                              fieldPath(), raw));
    }
    setInt(*v);
    at_ = At::PluginKey;
    return true;
  }

  bool String(std::string_view text) {
    if (at_ == At::FieldValue && kind() == FieldKind::Time) {
      if (const auto t = parseFluentdTime(text)) setExtra(*t);
      at_ = afterField_;
      return true;
    }
    if (at_ != At::FieldValue || kind() != FieldKind::Text) return scalar("a string");
    current_.*kPluginFields[field_].text =
        utils::ValidUTF8(text) ? std::string(text) : utils::ToValidUTF8(text);
    at_ = At::PluginKey;
    return true;
  }

  bool StartObject() {
    switch (at_) {
      case At::Top:
        at_ = At::RootKey;
        return true;
      case At::Element:
        current_ = Plugin{};
        if (extended_) current_.Extras.assign(kPluginFieldCount, kAbsent);
        at_ = At::PluginKey;
        return true;
      case At::RetryValue:
        at_ = At::RetryKey;
        return true;
      case At::FieldValue:
        if (!lenient()) return mismatch("an object");
        resume_ = afterField_;
        return enterSkipped();
      case At::SkipValue:
      case At::Skipping:
        return enterSkipped();
      default:
        return mismatch("an object");
    }
  }

  bool Key(std::string_view key) {
    if (at_ == At::RootKey) {
      if (isPluginsKey(key)) {
        at_ = At::PluginsValue;
      } else {
        resume_ = At::RootKey;
        at_ = At::SkipValue;
      }
    } else if (at_ == At::PluginKey || at_ == At::RetryKey) {
      const bool nested = at_ == At::RetryKey;
      afterField_ = at_;
      field_ = lookupField(nested ? kRetryKey : "", key, extended_);
      if (field_ != kNoField) {
        at_ = At::FieldValue;
      } else if (extended_ && !nested && keyIs(key, kRetryKey)) {
        at_ = At::RetryValue;
      } else {
        resume_ = at_;
        at_ = At::SkipValue;
      }
    }
    return true;  // keys inside skipped values need nothing
  }

  bool EndObject() {
    switch (at_) {
      case At::RootKey:
        at_ = At::Done;
        return true;
      case At::PluginKey:
        building_.push_back(std::move(current_));
        at_ = At::Element;
        return true;
      case At::RetryKey:
        at_ = At::PluginKey;
        return true;
      default:
        return leaveSkipped();
    }
  }

  bool StartArray() {
    switch (at_) {
      case At::PluginsValue:
        building_.clear();  // a later list replaces an earlier one
        at_ = At::Element;
        return true;
      case At::RetryValue:
        resume_ = At::PluginKey;
        return enterSkipped();
      case At::FieldValue:
        if (!lenient()) return mismatch("an array");
        resume_ = afterField_;
        return enterSkipped();
      case At::SkipValue:
      case At::Skipping:
        return enterSkipped();
      default:
        return mismatch("an array");
    }
  }

  bool EndArray() {
    if (at_ == At::Element) {
      data_.Plugins = std::move(building_);
      building_ = {};
      at_ = At::RootKey;
      return true;
    }
    return leaveSkipped();
  }

  const std::optional<Error>& error() const { return error_; }
  jsonData take() { return std::move(data_); }

 private:
  enum class At {
    Top,           // before the one value of the document
    RootKey,       // in the top object, before a key or its end
    PluginsValue,  // after the key "plugins"
    Element,       // in the plugin array, before an element or its end
    PluginKey,     // in a plugin object, before a key or its end
    FieldValue,    // after a key of a plugin field (or of retry's)
    RetryValue,    // after the key "retry" (extended only)
    RetryKey,      // in the retry object, before a key or its end
    SkipValue,     // after an unknown key
    Skipping,      // inside an object or array that belongs to an unknown key
    Done,
  };

  static constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

  FieldKind kind() const { return kPluginFields[field_].kind; }
  bool lenient() const { return !isRecordField(kPluginFields[field_]); }

  bool scalar(std::string_view what) {
    if (at_ == At::SkipValue || at_ == At::Skipping) return scalarSkipped(what);
    if (at_ == At::FieldValue && lenient()) {
      at_ = afterField_;
      return true;
    }
    if (at_ == At::RetryValue) {
      at_ = At::PluginKey;
      return true;
    }
    return mismatch(what);
  }

  bool scalarSkipped(std::string_view) {
    if (at_ == At::SkipValue) at_ = resume_;
    return true;
  }

  bool enterSkipped() {
    ++skipDepth_;
    at_ = At::Skipping;
    return true;
  }

  bool leaveSkipped() {
    if (--skipDepth_ == 0) at_ = resume_;
    return true;
  }

  bool mismatch(std::string_view what) {
    switch (at_) {
      case At::Top:
        return fail(fmt::format("want an object or null at the top level, got {}", what));
      case At::PluginsValue:
        return fail(fmt::format("plugins: want an array or null, got {}", what));
      case At::Element:
        return fail(
            fmt::format("plugins[{}]: want an object or null, got {}", building_.size(), what));
      case At::FieldValue:
        return fail(fmt::format("{}: want {}, got {}", fieldPath(),
                                kind() == FieldKind::Text ? "a string" : "a whole number", what));
      default:
        return fail(fmt::format("unexpected {}", what));
    }
  }

  bool fail(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  std::string fieldPath() const {
    return fmt::format("plugins[{}].{}", building_.size(), kPluginFields[field_].key);
  }

  void setInt(std::int64_t v) {
    current_.*kPluginFields[field_].integer = v;
    setExtra(static_cast<double>(v));
  }

  void setExtra(double v) {
    if (extended_) current_.Extras[field_] = v;
  }

  bool extended_;
  At at_ = At::Top;
  At resume_ = At::Top;
  At afterField_ = At::PluginKey;
  std::size_t field_ = kNoField;  // the row of the field whose value comes next
  size_t skipDepth_ = 0;
  Plugin current_;
  std::vector<Plugin> building_;
  jsonData data_;
  std::optional<Error> error_;
};

// How deep objects and arrays may nest, anywhere in the document. The parser descends by
// recursion, so this bounds its stack (about 80 bytes a level, a few hundred under the address
// sanitizer); a plugin list nests three levels deep, its configuration a few more.
constexpr std::size_t kMaxDepth = 1000;

// Boost.JSON's event interface, handing whole tokens to the decoder. A string or key that holds
// escapes can arrive in parts (the parser unescapes into a buffer of its own), a number too;
// the parts are joined first.
class PluginListHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return rules.StartObject(); }
  bool on_object_end(std::size_t, error_code&) { return rules.EndObject(); }
  bool on_array_begin(error_code&) { return rules.StartArray(); }
  bool on_array_end(std::size_t, error_code&) { return rules.EndArray(); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return addPart(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return rules.Key(whole(s)); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return addPart(s); }
  bool on_string(string_view s, std::size_t, error_code&) { return rules.String(whole(s)); }
  bool on_number_part(string_view s, error_code&) { return addPart(s); }
  bool on_int64(std::int64_t, string_view s, error_code&) { return rules.Number(whole(s)); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return rules.Number(whole(s)); }
  bool on_double(double, string_view s, error_code&) { return rules.Number(whole(s)); }
  bool on_bool(bool, error_code&) { return rules.Bool(); }
  bool on_null(error_code&) { return rules.Null(); }
  // Comments are not allowed (the parser's default), so these are never called.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  explicit PluginListHandler(bool extended) : rules(extended) {}

  PluginListRules rules;

 private:
  bool addPart(string_view s) {
    parts_.append(s.data(), s.size());
    return true;
  }
  // The token: its last part, after the earlier ones if there were any.
  std::string_view whole(string_view last) {
    if (parts_.empty()) return {last.data(), last.size()};
    joined_ = std::move(parts_);
    parts_.clear();
    joined_.append(last.data(), last.size());
    return joined_;
  }

  std::string parts_;
  std::string joined_;
};

struct ParseOutcome {
  Result<jsonData> result;
  bool exponentOverflow = false;  // a number's exponent beyond what the parser holds
};

ParseOutcome parse(std::string_view json, bool extended) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;  // invalid UTF-8 in a kept field becomes U+FFFD
  boost::json::basic_parser<PluginListHandler> parser(options, extended);
  boost::json::error_code ec;
  // One call with the whole text (more = false): the parser consumes the value and the white
  // space after it, and stops before anything else.
  const std::size_t used = parser.write_some(false, json.data(), json.size(), ec);
  if (const auto& err = parser.handler().rules.error()) return {Fail(*err)};
  if (ec == boost::json::error::incomplete && json.find_first_not_of(" \t\n\r") == json.npos) {
    return {Fail("unexpected end of JSON input: the body is empty")};
  }
  if (ec) {
    return {Fail(fmt::format("{} (at offset {})", ec.message(), used)),
            ec == boost::json::error::exponent_overflow};
  }
  if (used != json.size()) {
    return {Fail(fmt::format("text after the JSON value (at offset {})", used))};
  }
  return {parser.handler().rules.take()};
}

}  // namespace

Result<jsonData> decodePlugins(std::string_view body) { return decodePlugins(body, false); }

Result<jsonData> decodePlugins(std::string_view body, bool extended) {
  // The parser refuses such escapes; a lone surrogate escape decodes to U+FFFD.
  const std::optional<std::string> rewritten = replaceLoneSurrogateEscapes(body);
  const std::string_view json = rewritten ? std::string_view(*rewritten) : body;
  ParseOutcome outcome = parse(json, extended);
  if (outcome.exponentOverflow) {
    // Rare: a number the parser cannot hold. Numbers like it are skipped or refused anyway,
    // so parse once more with them defused; offsets in errors then refer to that text.
    outcome = parse(replaceHugeNumbers(json), extended);
  }
  return std::move(outcome.result);
}

std::optional<double> parseFluentdTime(std::string_view text) {
  // "2026-12-15 10:02:17 +0000": fixed width, every digit where the format puts one.
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd sdddd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    const char want = kShape[i];
    const bool ok = want == 'd'   ? (c >= '0' && c <= '9')
                    : want == 's' ? (c == '+' || c == '-')
                                  : c == want;
    if (!ok) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day date{std::chrono::year(num(0, 4)),
                                         std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                         std::chrono::day(static_cast<unsigned>(num(8, 2)))};
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  const int offHour = num(21, 2), offMinute = num(23, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59 || offHour > 23 || offMinute > 59) {
    return std::nullopt;
  }
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  const int offset = (text[20] == '-' ? -1 : 1) * (offHour * 3600 + offMinute * 60);
  return static_cast<double>(static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 +
                             second - offset);
}

std::vector<Plugin> reportedPlugins(jsonData data) {
  std::vector<Plugin> out;
  out.reserve(data.Plugins.size());
  for (auto& p : data.Plugins) {
    if (p.PluginCategory != "input") out.push_back(std::move(p));
  }
  return out;
}

}  // namespace plumeter::metrics
