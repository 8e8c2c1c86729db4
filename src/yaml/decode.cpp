/*
 * Decodes the first YAML document into a record through its field table. DecodeUntyped parses the
 * text and hands the node tree to a Decoder, where records and mappings recurse into each other:
 * Flatten turns a mapping and its merges into an ordered entry list, and each entry that names a
 * field is typed and assigned. Errors travel two ways. A mismatch is collected and decoding goes
 * on, while a fatal error is stored in the decoder, and callers must check for it and return at
 * once.
 */
#include "yaml/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "utils/duration.h"
#include "yaml/parse.h"
#include "yaml/scalar.h"

namespace plumeter::yaml {
namespace {

// Merges reach other mappings through aliases, so a small document can ask for a lot of
// work (each level merging the previous one twice doubles it). Real configuration files stay
// far below both limits.
constexpr std::size_t kMaxMergeDepth = 64;
// Counted over the whole decode and not per mapping, since Decoder never resets work_.
constexpr std::size_t kMaxMergeWork = 100000;

constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// Keys are views into the Document's nodes, so entries must not outlive it.
struct Entry {
  std::string_view key;
  NodeId value;
  std::uint64_t line;  // of the key
};

std::string_view TypeName(const FieldLayout& field) {
  switch (field.kind) {
    case FieldKind::kText:
      return "string";
    case FieldKind::kInt64:
      return "int64";
    case FieldKind::kDuration:
      return "duration";
    case FieldKind::kBool:
      return "bool";
    case FieldKind::kRecord:
      return field.nested->type_name;
  }
  return "unknown";
}

// A value of 11 or more characters shows its first 7 and "...". Characters, not bytes, so
// that a message never ends inside a UTF-8 sequence.
std::string Excerpt(std::string_view value) {
  // The eighth character's byte offset becomes the cut: "abcdefghij" has 10 characters and stays
  // whole, "abcdefghijk" has 11 and gives "abcdefg...".
  std::size_t chars = 0;
  std::size_t cut = value.size();
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted.
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    if (chars == 7) cut = i;
    ++chars;
  }
  if (chars < 11) return std::string(value);
  return fmt::format("{}...", value.substr(0, cut));
}

// An explicit merge tag decides whatever the text is; without a tag, only a plain << merges, and a
// quoted "<<" is an ordinary key.
bool IsMergeKey(const Node& key) {
  if (key.kind != NodeKind::kScalar) return false;
  if (key.tag == kMergeTag) return true;
  return key.tag.empty() && key.style == ScalarStyle::kPlain && key.value == "<<";
}

// Whether a float, truncated toward zero, fits a signed 64-bit integer.
std::optional<std::int64_t> Truncate(double f) {
  // The lower bound is the next double below -2^63, so -2^63 itself passes, while 2^63 is one too
  // many and fails. The test is written as a negation so that NaN fails too; casting an
  // out-of-range value would be undefined.
  if (!(f > -9223372036854777856.0 && f < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(f));
}

class Decoder {
 public:
  Decoder(const Document& doc, DecodeReport* report) : doc_(doc), report_(report) {}

  void Root(const RecordLayout& layout, void* record) {
    DecodeRecordValue(doc_.root, layout, record, "");
  }

  std::optional<Error> fatal;
  std::vector<std::string> mismatches;

 private:
  // scalar may be null only when the node is a mapping or a sequence, as the scalar branch reads
  // its tag.
  void Mismatch(const Node& node, const TypedScalar* scalar, std::string_view type,
                const std::string& path) {
    std::string tag;
    std::string value;
    if (node.kind == NodeKind::kScalar) {
      tag = scalar->tag;
      value = fmt::format(" `{}`", Excerpt(node.value));
    } else if (!node.tag.empty()) {
      tag = ShortTag(node.tag);
    } else {
      tag = node.kind == NodeKind::kMapping ? "!!map" : "!!seq";
    }
    std::string message = fmt::format("cannot unmarshal {}{} into {}", tag, value, type);
    mismatches.push_back(fmt::format("line {}: {}", node.line, message));
    if (report_ != nullptr) report_->mismatches.push_back({path, node.line, std::move(message)});
  }

  void Note(std::vector<DecodeReport::Key> DecodeReport::*list, std::string path,
            std::uint64_t line) {
    if (report_ != nullptr) (report_->*list).push_back({std::move(path), line});
  }

  // Resolve's failure is fatal rather than a mismatch, so an empty result tells the caller to
  // stop.
  std::optional<TypedScalar> Type(const Node& scalar) {
    auto typed = Resolve(scalar);
    if (!typed) {
      fatal = typed.error();
      return std::nullopt;
    }
    return std::move(typed.value());
  }

  void Fail(const Node& node, std::string_view problem) {
    fatal = Error(fmt::format("yaml: line {}: {}", node.line, problem));
  }

  // The mapping's effective entries in the order they apply (a later entry wins): first what
  // the merge keys bring in, then the mapping's own entries. As YAML 1.1 has it, a key of the
  // mapping itself beats a merged one, and an earlier merged mapping beats a later one.
  // prefix: the mapping's path, to name a key that is not a scalar.
  std::vector<Entry> Flatten(NodeId id, std::size_t depth, std::string_view prefix) {
    const Node& mapping = doc_.at(id);
    // The extra 1 makes empty mappings count too: a mapping of three pairs has 6 children and
    // costs 7. A mapping reached through several aliases is charged on each visit.
    work_ += mapping.children.size() + 1;
    if (work_ > kMaxMergeWork) {
      fatal = Error("yaml: document contains excessive aliasing");
      return {};
    }
    if (depth > kMaxMergeDepth) {
      Fail(mapping, "merge keys nested too deeply");
      return {};
    }
    std::vector<Entry> own;
    std::vector<NodeId> sources;
    for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
      const Node& key = doc_.at(mapping.children[i]);
      const NodeId value = mapping.children[i + 1];
      if (IsMergeKey(key)) {
        // Several << keys in one mapping simply add their sources in document order.
        if (!AddMergeSources(value, sources)) return {};
      } else if (key.kind == NodeKind::kScalar) {
        own.push_back({key.value, value, key.line});
      } else {
        Note(&DecodeReport::unknown, std::string(prefix) + "(a key that is not a scalar)",
             key.line);
      }
    }
    // Duplicate keys stay in the list; they are decoded in turn, so a later value is written over
    // an earlier one.
    if (sources.empty()) return own;

    std::unordered_set<std::string_view> taken;
    for (const Entry& e : own) taken.insert(e.key);
    std::vector<Entry> merged;
    // Example: own {a: 1} with sources {a: 2, b: 3} and {b: 4, c: 5} gives b: 3, c: 5, a: 1. The
    // own a and the first b keep the later ones out.
    for (NodeId source : sources) {
      const std::vector<Entry> entries = Flatten(source, depth + 1, prefix);
      if (fatal) return {};
      for (const Entry& e : entries) {
        if (!taken.contains(e.key)) merged.push_back(e);
      }
      // Done only after the whole source is copied: marking keys inside the loop above would keep
      // the first of two duplicates in one source, where the last must win.
      for (const Entry& e : entries) taken.insert(e.key);
    }
    merged.insert(merged.end(), own.begin(), own.end());
    return merged;
  }

  // Only collects ids; Flatten expands them, and any merges inside them, afterwards. An empty
  // sequence is valid and adds nothing, while a null value is a scalar and so fatal.
  bool AddMergeSources(NodeId value, std::vector<NodeId>& sources) {
    const Node& node = doc_.at(value);
    if (node.kind == NodeKind::kMapping) {
      sources.push_back(value);
      return true;
    }
    if (node.kind == NodeKind::kSequence) {
      for (NodeId item : node.children) {
        if (doc_.at(item).kind != NodeKind::kMapping) {
          Fail(doc_.at(item), "map merge requires map or sequence of maps as the value");
          return false;
        }
        sources.push_back(item);
      }
      return true;
    }
    Fail(node, "map merge requires map or sequence of maps as the value");
    return false;
  }

  // prefix: the path of the mapping's record, with its trailing dot ("" at the top).
  void DecodeMapping(NodeId id, const RecordLayout& layout, void* record,
                     const std::string& prefix) {
    const std::vector<Entry> entries = Flatten(id, 0, prefix);
    if (fatal) return;
    // A field named twice is written twice, so a report can list it twice, and a mismatch in the
    // earlier value is still an error. Two mappings for the same record field add up, since a
    // record is not cleared before its second mapping.
    for (const Entry& e : entries) {
      const auto match = std::ranges::find(layout.fields, e.key, &FieldLayout::key);
      if (match == layout.fields.end()) {
        Note(&DecodeReport::unknown, fmt::format("{}{}", prefix, e.key), e.line);
        continue;
      }
      DecodeField(e.value, *match, record, fmt::format("{}{}", prefix, e.key));
      if (fatal) return;
    }
  }

  // A record is filled from a mapping and emptied by null; anything else is a mismatch.
  void DecodeRecordValue(NodeId id, const RecordLayout& layout, void* record,
                         const std::string& path) {
    const Node& node = doc_.at(id);
    const std::string prefix = path.empty() ? path : path + ".";
    if (node.kind == NodeKind::kMapping) {
      DecodeMapping(id, layout, record, prefix);
      return;
    }
    if (node.kind == NodeKind::kSequence) {
      Mismatch(node, nullptr, layout.type_name, path);
      return;
    }
    const auto typed = Type(node);
    if (!typed) return;
    if (typed->type == ScalarType::kNull) {
      Zero(layout, record);
      NoteZeroed(layout, prefix, node.line);
    } else {
      Mismatch(node, &*typed, layout.type_name, path);
    }
  }

  // Lists the scalar fields under the record and not the record itself, all with the line of the
  // null.
  void NoteZeroed(const RecordLayout& layout, const std::string& prefix, std::uint64_t line) {
    if (report_ == nullptr) return;
    for (const FieldLayout& field : layout.fields) {
      const std::string path = fmt::format("{}{}", prefix, field.key);
      if (field.kind == FieldKind::kRecord) {
        NoteZeroed(*field.nested, path + ".", line);
      } else {
        Note(&DecodeReport::assigned, path, line);
      }
    }
  }

  void DecodeField(NodeId id, const FieldLayout& field, void* record, const std::string& path) {
    void* target = field.locate(record);
    if (field.kind == FieldKind::kRecord) {
      DecodeRecordValue(id, *field.nested, target, path);
      return;
    }
    const Node& node = doc_.at(id);
    if (node.kind != NodeKind::kScalar) {
      Mismatch(node, nullptr, TypeName(field), path);
      return;
    }
    const auto typed = Type(node);
    if (!typed) return;
    if (typed->type == ScalarType::kNull) {
      ZeroField(field, target);
      Note(&DecodeReport::assigned, path, node.line);
      return;
    }
    if (Assign(field, node, *typed, target)) {
      Note(&DecodeReport::assigned, path, node.line);
    } else {
      Mismatch(node, &*typed, TypeName(field), path);
    }
  }

  // Writes a typed scalar into a scalar field; false when the type does not fit.
  static bool Assign(const FieldLayout& field, const Node& node, const TypedScalar& typed,
                     void* target) {
    // The casts rely on the field table: kind must match the type of the member that locate
    // returns.
    switch (field.kind) {
      case FieldKind::kText:
        *static_cast<std::string*>(target) = node.value;  // as written, whatever its type
        return true;
      case FieldKind::kInt64: {
        const auto v = Integral(typed);
        if (v) *static_cast<std::int64_t*>(target) = *v;
        return v.has_value();
      }
      case FieldKind::kDuration: {
        // A quoted "5" is a string and goes to ParseDuration, while a plain 5 is an integer and
        // means 5 nanoseconds.
        if (typed.type == ScalarType::kStr) {
          const auto d = utils::ParseDuration(node.value);
          if (d) *static_cast<std::chrono::nanoseconds*>(target) = d.value();
          return d.has_value();
        }
        // A number is a count of nanoseconds.
        const auto v = Integral(typed);
        if (v) *static_cast<std::chrono::nanoseconds*>(target) = std::chrono::nanoseconds(*v);
        return v.has_value();
      }
      case FieldKind::kBool:
        if (typed.type != ScalarType::kBool) return false;
        *static_cast<bool*>(target) = typed.boolean;
        return true;
      case FieldKind::kRecord:
        break;
    }
    return false;
  }

  // An integer that fits, or a finite float truncated toward zero that fits.
  static std::optional<std::int64_t> Integral(const TypedScalar& typed) {
    if (typed.type == ScalarType::kInt) return typed.integer;
    // 1.9 becomes 1 and -1.9 becomes -1.
    if (typed.type == ScalarType::kFloat) return Truncate(typed.real);
    return std::nullopt;
  }

  // Null writes the type's zero and not a default that the record was set up with, which an absent
  // key would have kept.
  static void ZeroField(const FieldLayout& field, void* target) {
    switch (field.kind) {
      case FieldKind::kText:
        static_cast<std::string*>(target)->clear();
        break;
      case FieldKind::kInt64:
        *static_cast<std::int64_t*>(target) = 0;
        break;
      case FieldKind::kDuration:
        *static_cast<std::chrono::nanoseconds*>(target) = {};
        break;
      case FieldKind::kBool:
        *static_cast<bool*>(target) = false;
        break;
      case FieldKind::kRecord:
        Zero(*field.nested, target);
        break;
    }
  }

  static void Zero(const RecordLayout& layout, void* record) {
    for (const FieldLayout& field : layout.fields) ZeroField(field, field.locate(record));
  }

  const Document& doc_;
  DecodeReport* report_;
  std::size_t work_ = 0;
};

}  // namespace

DecodeResult DecodeUntyped(std::string_view text, const RecordLayout& layout, void* record,
                           NoDocument no_document, DecodeReport* report) {
  // Emptied first, so that a reused report shows nothing of an earlier decode.
  if (report != nullptr) *report = {};
  auto parsed = ParseFirstDocument(text);
  if (!parsed) return {parsed.error(), false};
  if (!parsed.value()) {
    if (no_document == NoDocument::kEndOfFile) return {Error("EOF"), false};
    return {std::nullopt, false};
  }
  Decoder decoder(*parsed.value(), report);
  decoder.Root(layout, record);
  // Fields may already be written by now; false for changed is what makes Decode drop its scratch
  // copy.
  if (decoder.fatal) {
    if (report != nullptr) *report = {};
    return {decoder.fatal, false};
  }
  if (decoder.mismatches.empty()) return {std::nullopt, true};
  std::string message = "yaml: unmarshal errors:";
  for (const std::string& m : decoder.mismatches) message += "\n  " + m;
  // changed is true despite the error, so Decode keeps the fields that did fit and still returns
  // the failure.
  return {Error(std::move(message)), true};
}

}  // namespace plumeter::yaml
