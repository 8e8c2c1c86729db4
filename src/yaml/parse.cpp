#include "yaml/parse.h"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace plumeter::yaml {
namespace {

// libyaml's scanner does work per token in proportion to the flow nesting, so deep nesting
// costs quadratic time; no configuration needs more than a handful of levels.
constexpr std::size_t kMaxDepth = 1000;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Fills event; false on a parse error (then SyntaxError() describes it).
  bool Next(yaml_event_t& event) { return ok_ && yaml_parser_parse(&parser_, &event) != 0; }

  Error SyntaxError() const {
    if (!ok_) return Error("yaml: cannot initialise the parser");
    const std::string problem =
        parser_.problem != nullptr ? parser_.problem : "unknown problem parsing YAML content";
    std::size_t line = 0;
    if (parser_.error == YAML_READER_ERROR) {
      // Reader errors carry a byte offset rather than a mark.
      const std::size_t offset = std::min(parser_.problem_offset, text_.size());
      line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + offset, '\n'));
    } else if (parser_.error == YAML_SCANNER_ERROR || parser_.error == YAML_PARSER_ERROR) {
      line = parser_.problem_mark.line + 1;
    }
    if (line == 0) return Error("yaml: " + problem);
    return Error("yaml: line " + std::to_string(line) + ": " + problem);
  }

 private:
  std::string_view text_;
  yaml_parser_t parser_{};
  bool ok_ = false;
};

// Owns one event until the next one is read.
struct EventGuard {
  yaml_event_t event{};
  bool filled = false;
  ~EventGuard() { Reset(); }
  void Reset() {
    if (filled) yaml_event_delete(&event);
    filled = false;
  }
};

std::string Text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

ScalarStyle StyleOf(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::kBlock;
    default:
      return ScalarStyle::kPlain;
  }
}

// Builds the tree from the event stream with an explicit stack, so nesting depth costs heap,
// not call stack.
class Builder {
 public:
  Document doc;

  std::size_t depth() const { return open_.size(); }

  // Adds a node and attaches it to the open collection (or makes it the root).
  NodeId Add(Node node) {
    doc.nodes.push_back(std::move(node));
    const NodeId id = doc.nodes.size() - 1;
    Attach(id);
    return id;
  }

  void Attach(NodeId id) {
    if (open_.empty()) {
      doc.root = id;
    } else {
      doc.nodes[open_.back().id].children.push_back(id);
    }
  }

  void Open(Node node, std::string anchor) {
    const NodeId id = Add(std::move(node));
    open_.push_back({id, std::move(anchor)});
  }

  // An anchor becomes visible only once its node is complete: an alias inside its own
  // anchored node would make a cycle, so it finds no anchor (or an older one) instead.
  void Close() {
    Frame frame = std::move(open_.back());
    open_.pop_back();
    Define(frame.anchor, frame.id);
  }

  void Define(const std::string& anchor, NodeId id) {
    if (!anchor.empty()) anchors_[anchor] = id;
  }

  const NodeId* Find(const std::string& anchor) const {
    const auto it = anchors_.find(anchor);
    return it == anchors_.end() ? nullptr : &it->second;
  }

 private:
  struct Frame {
    NodeId id;
    std::string anchor;
  };
  std::vector<Frame> open_;
  std::unordered_map<std::string, NodeId> anchors_;
};

std::uint64_t LineOf(const yaml_event_t& e) { return e.start_mark.line + 1; }

}  // namespace

Result<std::optional<Document>> ParseFirstDocument(std::string_view text) {
  Parser parser(text);
  Builder builder;
  bool in_document = false;
  EventGuard guard;
  for (;;) {
    guard.Reset();
    if (!parser.Next(guard.event)) return Fail(parser.SyntaxError());
    guard.filled = true;
    const yaml_event_t& e = guard.event;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return std::optional<Document>();
      case YAML_DOCUMENT_START_EVENT:
        in_document = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        if (in_document) return std::optional<Document>(std::move(builder.doc));
        break;
      case YAML_SCALAR_EVENT: {
        Node node;
        node.kind = NodeKind::kScalar;
        node.tag = Text(e.data.scalar.tag);
        node.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        node.style = StyleOf(e.data.scalar.style);
        node.line = LineOf(e);
        builder.Define(Text(e.data.scalar.anchor), builder.Add(std::move(node)));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool mapping = e.type == YAML_MAPPING_START_EVENT;
        if (builder.depth() >= kMaxDepth) {
          return Fail("yaml: line " + std::to_string(LineOf(e)) + ": exceeded max depth of " +
                      std::to_string(kMaxDepth));
        }
        Node node;
        node.kind = mapping ? NodeKind::kMapping : NodeKind::kSequence;
        node.tag = Text(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
        node.line = LineOf(e);
        builder.Open(std::move(node),
                     Text(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.Close();
        break;
      case YAML_ALIAS_EVENT: {
        const std::string anchor = Text(e.data.alias.anchor);
        const NodeId* target = builder.Find(anchor);
        if (target == nullptr) {
          return Fail("yaml: line " + std::to_string(LineOf(e)) + ": unknown anchor '" + anchor +
                      "' referenced");
        }
        builder.Attach(*target);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace plumeter::yaml
