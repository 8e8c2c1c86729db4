// The plugin list's decoding rules as an event handler on Boost.JSON's basic_parser: every value
// fills a slot (the top level, the plugin list, an element, a field of kPluginFields, or a value
// to skip), and one table says what each slot does with each kind of JSON value.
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

constexpr std::string_view kPluginsKey = "plugins";
constexpr std::string_view kRetryKey = "retry";
constexpr std::size_t kNoField = kPluginFieldCount;
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// How deep objects and arrays may nest, anywhere in the document. The parser descends by
// recursion, so this bounds its stack (about 80 bytes a level, a few hundred under the address
// sanitizer); a plugin list nests three levels deep, its configuration a few more.
constexpr std::size_t kMaxDepth = 1000;

bool keyIs(std::string_view key, std::string_view want) {
  return key == want || (keyMayFold(key) && keyMatchesFolded(key, want));
}

// The keys a plugin object's key can match: those under one parent, and of the record only
// unless extended. Arrays of known size, so that the compiler unrolls the comparisons with
// constant keys (a quarter of the decoding's CPU went to the lookups).
struct KeyRow {
  std::string_view key;
  std::size_t row;
};

constexpr std::size_t countOf(std::string_view parent, bool extended) {
  std::size_t n = 0;
  for (const PluginField& f : kPluginFields)
    n += f.parent == parent && (extended || isRecordField(f));
  return n;
}

template <std::size_t N>
constexpr std::array<KeyRow, N> keysOf(std::string_view parent, bool extended) {
  std::array<KeyRow, N> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kPluginFieldCount; ++i) {
    const PluginField& f = kPluginFields[i];
    if (f.parent == parent && (extended || isRecordField(f))) out[n++] = {f.key, i};
  }
  return out;
}

constexpr auto kRecordKeys = keysOf<countOf("", false)>("", false);
constexpr auto kExtendedKeys = keysOf<countOf("", true)>("", true);
constexpr auto kRetryKeys = keysOf<countOf(kRetryKey, true)>(kRetryKey, true);

// The row of the field a key names, or kNoField. A key matches exactly first, then without
// regard to case; the keys under one parent differ from each other even when folded, so the
// first hit is the only one.
template <std::size_t N>
std::size_t lookupField(const std::array<KeyRow, N>& keys, std::string_view key) {
  for (const KeyRow& k : keys) {
    if (k.key == key) return k.row;
  }
  if (!keyMayFold(key)) return kNoField;
  for (const KeyRow& k : keys) {
    if (keyMatchesFolded(key, k.key)) return k.row;
  }
  return kNoField;
}

template <class T>
std::optional<T> parseWhole(std::string_view raw) {
  T v{};
  const char* end = raw.data() + raw.size();
  const auto [ptr, ec] = std::from_chars(raw.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// "YYYY-MM-DD HH:MM:SS +ZZZZ" as Unix seconds; nullopt for any other text: fixed width, every
// digit where the format puts one ("2026-12-15 10:02:17 +0000").
std::optional<double> parseFluentdTime(std::string_view text) {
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

// What the next value fills.
enum class Slot : std::uint8_t {
  Top,      // the document's one value
  List,     // the value of "plugins"
  Element,  // an element of the plugin list
  Text,     // a field of kind Text
  Integer,  // a field of kind Integer
  Number,   // a field of kind Number
  Time,     // a field of kind Time
  Retry,    // the value of "retry" (extended only)
  Skip,     // the value of a key that names nothing
};

// The slot of a field's value, by its FieldKind.
constexpr std::array<Slot, 4> kFieldSlots{Slot::Text, Slot::Integer, Slot::Number, Slot::Time};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Object, Array };

enum class Act : std::uint8_t {
  Take,    // the slot's own handling
  Ignore,  // nothing changes (null in a field: the field keeps what it had)
  Skip,    // an object or array whose contents are ignored
  Fail,    // the value has the wrong type
};

constexpr Act Tk = Act::Take, Ig = Act::Ignore, Sk = Act::Skip, Fl = Act::Fail;

// One row per slot, one column per Kind.
constexpr std::array<std::array<Act, 6>, 9> kActs{{
    // null bool number string object array
    {Tk, Fl, Fl, Fl, Tk, Fl},  // Top
    {Tk, Fl, Fl, Fl, Fl, Tk},  // List
    {Tk, Fl, Fl, Fl, Tk, Fl},  // Element
    {Ig, Fl, Fl, Tk, Fl, Fl},  // Text
    {Ig, Fl, Tk, Fl, Fl, Fl},  // Integer
    {Ig, Ig, Tk, Ig, Sk, Sk},  // Number
    {Ig, Ig, Ig, Tk, Sk, Sk},  // Time
    {Ig, Ig, Ig, Ig, Tk, Sk},  // Retry
    {Ig, Ig, Ig, Ig, Sk, Sk},  // Skip
}};

constexpr std::array<std::string_view, 6> kKindNames{"null",     "a boolean", "a number",
                                                     "a string", "an object", "an array"};

// The containers the rules look into; everything else is skipped whole.
enum class In : std::uint8_t { Root, List, Plugin, Retry };

class PluginListRules {
 public:
  explicit PluginListRules(bool extended) : extended_(extended) {}

  bool value(Kind kind, std::string_view text = {}) {
    if (skipDepth_ > 0) {
      if (kind == Kind::Object || kind == Kind::Array) ++skipDepth_;
      return true;
    }
    switch (kActs[static_cast<std::size_t>(slot_)][static_cast<std::size_t>(kind)]) {
      case Act::Take:
        return take(kind, text);
      case Act::Ignore:
        valueDone();
        return true;
      case Act::Skip:
        skipDepth_ = 1;
        return true;
      case Act::Fail:
        break;
    }
    return mismatch(kind);
  }

  bool key(std::string_view key) {
    if (skipDepth_ > 0) return true;
    field_ = kNoField;
    slot_ = Slot::Skip;
    switch (in_[depth_ - 1]) {
      case In::Root:
        if (keyIs(key, kPluginsKey)) slot_ = Slot::List;
        break;
      case In::Plugin:
        field_ = extended_ ? lookupField(kExtendedKeys, key) : lookupField(kRecordKeys, key);
        if (field_ == kNoField && extended_ && keyIs(key, kRetryKey)) slot_ = Slot::Retry;
        break;
      case In::Retry:
        field_ = lookupField(kRetryKeys, key);
        break;
      case In::List:
        break;  // arrays have no keys
    }
    if (field_ != kNoField)
      slot_ = kFieldSlots[static_cast<std::size_t>(kPluginFields[field_].kind)];
    return true;
  }

  bool end() {
    if (skipDepth_ > 0) {
      if (--skipDepth_ == 0) valueDone();
      return true;
    }
    switch (in_[--depth_]) {
      case In::List:
        data_.Plugins = std::move(building_);
        building_ = {};
        break;
      case In::Plugin:
        building_.push_back(std::move(current_));
        break;
      case In::Root:
      case In::Retry:
        break;
    }
    valueDone();
    return true;
  }

  // Whether a number that the parser cannot hold would be ignored here (else it is refused).
  bool ignoresNumbers() const {
    return skipDepth_ > 0 || slot_ == Slot::Number || slot_ == Slot::Time || slot_ == Slot::Retry ||
           slot_ == Slot::Skip;
  }
  bool refuseNumber(std::string_view raw) {
    if (slot_ == Slot::Integer) return wholeNumberRefused(raw);
    return mismatch(Kind::Number);
  }

  const std::optional<Error>& error() const { return error_; }
  jsonData take() { return std::move(data_); }

 private:
  bool take(Kind kind, std::string_view text) {
    switch (slot_) {
      case Slot::Top:
        if (kind == Kind::Object) return enter(In::Root);
        break;  // null: no plugins
      case Slot::List:
        if (kind == Kind::Array) {
          building_.clear();  // a later list replaces an earlier one
          return enter(In::List);
        }
        data_.Plugins.clear();  // the last "plugins" counts, null included
        break;
      case Slot::Element:
        // A null element is an empty plugin, with nothing reported in the extended fields either.
        current_ = Plugin{};
        if (extended_) current_.Extras.assign(kPluginFieldCount, kAbsent);
        if (kind == Kind::Object) return enter(In::Plugin);
        building_.push_back(std::move(current_));
        break;
      case Slot::Text:
        current_.*kPluginFields[field_].text =
            utils::ValidUTF8(text) ? std::string(text) : utils::ToValidUTF8(text);
        break;
      case Slot::Integer: {
        const auto v = parseWhole<std::int64_t>(text);
        if (!v) return wholeNumberRefused(text);
        current_.*kPluginFields[field_].integer = *v;
        setExtra(static_cast<double>(*v));
        break;
      }
      case Slot::Number:
        // Beyond the double range: no value.
        if (const auto v = parseWhole<double>(text)) setExtra(*v);
        break;
      case Slot::Time:
        if (const auto t = parseFluentdTime(text)) setExtra(*t);
        break;
      case Slot::Retry:
        return enter(In::Retry);
      case Slot::Skip:
        break;
    }
    valueDone();
    return true;
  }

  bool enter(In container) {
    in_[depth_++] = container;
    slot_ = container == In::List ? Slot::Element : Slot::Skip;
    return true;
  }

  // The next value of the container we are in, or the end of the document.
  void valueDone() {
    field_ = kNoField;
    slot_ = depth_ == 0 ? Slot::Skip : in_[depth_ - 1] == In::List ? Slot::Element : Slot::Skip;
  }

  void setExtra(double v) {
    if (extended_) current_.Extras[field_] = v;
  }

  bool wholeNumberRefused(std::string_view raw) {
    // A number may be megabytes of digits; the log line keeps its start.
    constexpr std::size_t kShown = 40;
    return fail(fmt::format("{}: want a whole number within the signed 64-bit range, got {}{}",
                            fieldPath(), raw.substr(0, kShown), raw.size() > kShown ? "..." : ""));
  }

  bool mismatch(Kind kind) {
    const std::string_view got = kKindNames[static_cast<std::size_t>(kind)];
    switch (slot_) {
      case Slot::Top:
        return fail(fmt::format("want an object or null at the top level, got {}", got));
      case Slot::List:
        return fail(fmt::format("plugins: want an array or null, got {}", got));
      case Slot::Element:
        return fail(
            fmt::format("plugins[{}]: want an object or null, got {}", building_.size(), got));
      default:
        return fail(fmt::format("{}: want {}, got {}", fieldPath(),
                                slot_ == Slot::Text ? "a string" : "a whole number", got));
    }
  }

  bool fail(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  std::string fieldPath() const {
    return fmt::format("plugins[{}].{}", building_.size(), kPluginFields[field_].key);
  }

  const bool extended_;
  Slot slot_ = Slot::Top;
  std::size_t field_ = kNoField;  // the row of the field whose value comes next
  std::array<In, 4> in_{};        // root object, plugin list, plugin, retry: at most 4 at once
  std::size_t depth_ = 0;
  std::size_t skipDepth_ = 0;  // inside a skipped value: its objects and arrays still open
  Plugin current_;
  std::vector<Plugin> building_;
  jsonData data_;
  std::optional<Error> error_;
};

// Boost.JSON's event interface, handing whole tokens to the rules. A string or key that holds
// escapes can arrive in parts (the parser unescapes into a buffer of its own), a number too, and
// so can any token that spans two pieces of the text; the parts are joined first.
class PluginListHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  explicit PluginListHandler(bool extended) : rules(extended) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return rules.value(Kind::Object); }
  bool on_object_end(std::size_t, error_code&) { return rules.end(); }
  bool on_array_begin(error_code&) { return rules.value(Kind::Array); }
  bool on_array_end(std::size_t, error_code&) { return rules.end(); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return addPart(s); }
  bool on_key(string_view s, std::size_t, error_code&) { return rules.key(whole(s)); }
  bool on_string_part(string_view s, std::size_t, error_code&) { return addPart(s); }
  bool on_string(string_view s, std::size_t, error_code&) {
    return rules.value(Kind::String, whole(s));
  }
  // Numbers come as their text, so that 1.0 and 1e3 can be told from 1.
  bool on_number_part(string_view s, error_code&) { return addPart(s); }
  bool on_int64(std::int64_t, string_view s, error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return number(s); }
  bool on_double(double, string_view s, error_code&) { return number(s); }
  bool on_bool(bool, error_code&) { return rules.value(Kind::Bool); }
  bool on_null(error_code&) { return rules.value(Kind::Null); }
  // Comments are not allowed (the parser's default), so these are never called.
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  PluginListRules rules;

 private:
  bool number(string_view s) { return rules.value(Kind::Number, whole(s)); }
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

constexpr std::string_view kBlanks = " \t\n\r";

// The number whose text holds json[at]: the characters a JSON number is made of, around it.
std::string_view numberAround(std::string_view json, std::size_t at) {
  const auto inNumber = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  at = std::min(at, json.size());
  std::size_t begin = at, end = at;
  while (begin > 0 && inNumber(json[begin - 1])) --begin;
  while (end < json.size() && inNumber(json[end])) ++end;
  return json.substr(begin, end - begin);
}

struct ParseOutcome {
  Result<jsonData> result;
  bool defuse = false;  // a number the parser cannot hold, where the rules ignore it
};

// One parse of the text (the caller has replaced lone surrogate escapes).
ParseOutcome parse(std::string_view json, bool extended) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;  // invalid UTF-8 in a kept field becomes U+FFFD
  boost::json::basic_parser<PluginListHandler> parser(options, extended);
  const PluginListRules& rules = parser.handler().rules;
  boost::json::error_code ec;
  // One call with the whole text (more = false): the parser consumes the value and the white
  // space after it, and stops before anything else.
  const std::size_t used = parser.write_some(false, json.data(), json.size(), ec);

  if (const auto& err = rules.error()) return {Fail(*err)};
  if (ec == boost::json::error::exponent_overflow) {
    if (rules.ignoresNumbers()) return {Fail(Error("exponent overflow")), true};
    parser.handler().rules.refuseNumber(numberAround(json, used));
    return {Fail(*rules.error())};
  }
  if (ec == boost::json::error::incomplete && json.find_first_not_of(kBlanks) == json.npos) {
    return {Fail("unexpected end of JSON input: the body is empty")};
  }
  if (ec) return {Fail(fmt::format("{} (at offset {})", ec.message(), used))};
  // The parser stops after the value and the white space that follows it.
  if (const auto after = json.find_first_not_of(kBlanks, used); after != json.npos) {
    return {Fail(fmt::format("text after the JSON value (at offset {})", after))};
  }
  return {parser.handler().rules.take()};
}

// The text with each lone surrogate escape written \uFFFD (as long as the escape it replaces, so
// offsets in errors stay the body's), or nullopt when it has none: the usual case, parsed as it
// stands.
std::optional<std::string> withoutLoneSurrogates(std::string_view body) {
  std::size_t at = nextLoneSurrogateEscape(body, 0);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out(body);
  for (; at != std::string_view::npos; at = nextLoneSurrogateEscape(body, at + 6)) {
    out.replace(at, 6, "\\uFFFD");
  }
  return out;
}

}  // namespace

Result<jsonData> decodePlugins(std::string_view body, bool extended) {
  const std::optional<std::string> replaced = withoutLoneSurrogates(body);
  if (replaced) body = *replaced;
  ParseOutcome outcome = parse(body, extended);
  // Rare: an exponent beyond what the parser holds, where the number is ignored anyway. Once
  // more with such numbers written as 1e999; offsets in errors then refer to that text.
  if (outcome.defuse) outcome = parse(defuseHugeExponents(body), extended);
  return std::move(outcome.result);
}

std::vector<Plugin> reportedPlugins(jsonData data) {
  std::erase_if(data.Plugins, [](const Plugin& p) { return p.PluginCategory == "input"; });
  return std::move(data.Plugins);
}

}  // namespace plumeter::metrics
