#include "metrics/plugin_decoder.h"

// The reader scans strings and white space 16 bytes at a time with SSE2 (every x86-64 has
// it); pad() makes room for those loads. Only this file includes the reader.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <array>
#include <charconv>
#include <optional>

#include "metrics/json_rewrite.h"
#include "metrics/key_fold.h"
#include "utils/utf8.h"

namespace plumeter::metrics {
namespace {

enum class Field { PluginID, PluginCategory, Type, RetryCount, BufferQueueLength, BufferTotal };

struct FieldKey {
  std::string_view key;
  Field field;
};

constexpr std::array<FieldKey, 6> kPluginKeys{{
    {"plugin_id", Field::PluginID},
    {"plugin_category", Field::PluginCategory},
    {"type", Field::Type},
    {"retry_count", Field::RetryCount},
    {"buffer_queue_length", Field::BufferQueueLength},
    {"buffer_total_queued_size", Field::BufferTotal},
}};

constexpr std::string_view kPluginsKey = "plugins";

bool isStringField(Field f) {
  return f == Field::PluginID || f == Field::PluginCategory || f == Field::Type;
}

std::string_view fieldKey(Field f) {
  for (const auto& k : kPluginKeys) {
    if (k.field == f) return k.key;
  }
  return "";
}

// Exact match first, then by folding, as the rules ask; the record keys differ from each
// other even when folded, so the first hit is the only one.
std::optional<Field> lookupPluginKey(std::string_view key) {
  for (const auto& k : kPluginKeys) {
    if (k.key == key) return k.field;
  }
  for (const auto& k : kPluginKeys) {
    if (keyMatchesFolded(key, k.key)) return k.field;
  }
  return std::nullopt;
}

bool isPluginsKey(std::string_view key) {
  return key == kPluginsKey || keyMatchesFolded(key, kPluginsKey);
}

// A whole number within int64, written without fraction or exponent.
std::optional<std::int64_t> parseWholeNumber(std::string_view raw) {
  std::int64_t v = 0;
  const char* end = raw.data() + raw.size();
  const auto [ptr, ec] = std::from_chars(raw.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// The SAX handler: a small state machine over where in the document the reader stands.
class PluginListHandler {
 public:
  bool Null() {
    switch (at_) {
      case At::Top:
        at_ = At::Done;
        return true;
      case At::PluginsValue:
        at_ = At::RootKey;  // a later null leaves an earlier list as it is
        return true;
      case At::Element:
        building_.emplace_back();
        return true;
      case At::FieldValue:
        at_ = At::PluginKey;
        return true;
      default:
        return scalarSkipped("null");
    }
  }
  bool Bool(bool) { return scalar("a boolean"); }
  bool Int(int) { return scalar("a number"); }
  bool Uint(unsigned) { return scalar("a number"); }
  bool Int64(std::int64_t) { return scalar("a number"); }
  bool Uint64(std::uint64_t) { return scalar("a number"); }
  bool Double(double) { return scalar("a number"); }

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    if (at_ != At::FieldValue || isStringField(field_)) return scalar("a number");
    const std::string_view raw(str, length);
    const auto v = parseWholeNumber(raw);
    if (!v) {
      return fail(fmt::format("{}: want a whole number within the signed 64-bit range, got {}",
                              fieldPath(), raw));
    }
    setInt(*v);
    at_ = At::PluginKey;
    return true;
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (at_ != At::FieldValue || !isStringField(field_)) return scalar("a string");
    const std::string_view text(str, length);
    stringField() = utils::ValidUTF8(text) ? std::string(text) : utils::ToValidUTF8(text);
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
        at_ = At::PluginKey;
        return true;
      case At::SkipValue:
      case At::Skipping:
        return enterSkipped();
      default:
        return mismatch("an object");
    }
  }

  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view key(str, length);
    if (at_ == At::RootKey) {
      if (isPluginsKey(key)) {
        at_ = At::PluginsValue;
      } else {
        resume_ = At::RootKey;
        at_ = At::SkipValue;
      }
    } else if (at_ == At::PluginKey) {
      if (const auto f = lookupPluginKey(key)) {
        field_ = *f;
        at_ = At::FieldValue;
      } else {
        resume_ = At::PluginKey;
        at_ = At::SkipValue;
      }
    }
    return true;  // keys inside skipped values need nothing
  }

  bool EndObject(rapidjson::SizeType) {
    switch (at_) {
      case At::RootKey:
        at_ = At::Done;
        return true;
      case At::PluginKey:
        building_.push_back(std::move(current_));
        at_ = At::Element;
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
      case At::SkipValue:
      case At::Skipping:
        return enterSkipped();
      default:
        return mismatch("an array");
    }
  }

  bool EndArray(rapidjson::SizeType) {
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
    FieldValue,    // after a key of a plugin field
    SkipValue,     // after an unknown key
    Skipping,      // inside an object or array that belongs to an unknown key
    Done,
  };

  bool scalar(std::string_view kind) {
    if (at_ == At::SkipValue || at_ == At::Skipping) return scalarSkipped(kind);
    return mismatch(kind);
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

  bool mismatch(std::string_view kind) {
    switch (at_) {
      case At::Top:
        return fail(fmt::format("want an object or null at the top level, got {}", kind));
      case At::PluginsValue:
        return fail(fmt::format("plugins: want an array or null, got {}", kind));
      case At::Element:
        return fail(
            fmt::format("plugins[{}]: want an object or null, got {}", building_.size(), kind));
      case At::FieldValue:
        return fail(fmt::format("{}: want {}, got {}", fieldPath(),
                                isStringField(field_) ? "a string" : "a whole number", kind));
      default:
        return fail(fmt::format("unexpected {}", kind));
    }
  }

  bool fail(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  std::string fieldPath() const {
    return fmt::format("plugins[{}].{}", building_.size(), fieldKey(field_));
  }

  std::string& stringField() {
    if (field_ == Field::PluginID) return current_.PluginID;
    if (field_ == Field::PluginCategory) return current_.PluginCategory;
    return current_.Type;
  }

  void setInt(std::int64_t v) {
    if (field_ == Field::RetryCount) current_.RetryCount = v;
    if (field_ == Field::BufferQueueLength) current_.BufferQueueLength = v;
    if (field_ == Field::BufferTotal) current_.BufferTotalQueuedSize = v;
  }

  At at_ = At::Top;
  At resume_ = At::Top;
  Field field_ = Field::PluginID;
  size_t skipDepth_ = 0;
  Plugin current_;
  std::vector<Plugin> building_;
  jsonData data_;
  std::optional<Error> error_;
};

struct ParseOutcome {
  Result<jsonData> result;
  bool numberTooBig = false;
};

// Bytes of zeros after the text, inside the buffer's allocation: the reader's 16-byte vector
// loads stop at the end's NUL but read the rest of its aligned block, which must belong to the
// buffer.
constexpr size_t kPadding = kDecodePadding;

void pad(std::string& text) {
  const size_t size = text.size();
  text.append(kPadding, '\0');
  text.resize(size);  // the zeros stay in the allocation, past the end
}

// Parses the text where it lies: the reader hands each string over from its own small stack, so
// the text is neither copied nor changed. The text must be padded (pad()).
ParseOutcome parse(const std::string& text) {
  // Iterative: a deeply nested body must not exhaust the stack. Numbers arrive as their text
  // so that 1.0 and 1e3 can be told from 1.
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::StringStream stream(text.c_str());
  rapidjson::Reader reader;
  PluginListHandler handler;
  const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, handler);
  if (handler.error()) return {*handler.error()};
  if (!ok) {
    return {Error(fmt::format("{} (at offset {})", rapidjson::GetParseError_En(ok.Code()),
                              ok.Offset())),
            ok.Code() == rapidjson::kParseErrorNumberTooBig};
  }
  // The reader takes a NUL byte for the end of its input; anything from there on is text
  // after the value.
  if (stream.Tell() != text.size()) {
    return {
        Error(fmt::format("The document root must not be followed by other values. (at "
                          "offset {})",
                          stream.Tell()))};
  }
  return {handler.take()};
}

}  // namespace

Result<jsonData> decodePlugins(std::string&& body) {
  std::optional<std::string> rewritten = replaceLoneSurrogateEscapes(body);
  std::string& json = rewritten ? *rewritten : body;
  pad(json);
  ParseOutcome outcome = parse(json);
  if (outcome.numberTooBig) {
    // Rare: a number the reader cannot hold. Numbers like it are skipped or refused anyway,
    // so parse once more with them defused; offsets in errors then refer to that text.
    std::string defused = replaceHugeNumbers(json);
    pad(defused);
    outcome = parse(defused);
  }
  return std::move(outcome.result);
}

Result<jsonData> decodePlugins(std::string_view body) {
  std::string copy;
  copy.reserve(body.size() + kPadding);
  copy.assign(body);
  return decodePlugins(std::move(copy));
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
