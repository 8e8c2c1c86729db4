// The node tree of one YAML document, as the parser built it. Aliases are resolved into
// references to the anchored node, so the tree is a graph without cycles; nodes live in one
// flat vector, which keeps deep or alias-heavy input from costing recursion or copies.
// A Document is immutable after parsing and may be read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plumeter::yaml {

using NodeId = std::size_t;

enum class NodeKind { kScalar, kMapping, kSequence };

// How a scalar was written. Only plain scalars are typed by their text.
enum class ScalarStyle { kPlain, kQuoted, kBlock };

struct Node {
  NodeKind kind = NodeKind::kScalar;
  std::string tag;    // explicit tag, expanded ("tag:yaml.org,2002:str"), or empty
  std::string value;  // scalars only
  ScalarStyle style = ScalarStyle::kPlain;
  std::uint64_t line = 0;        // 1-based line of the node's start
  std::vector<NodeId> children;  // mapping: key, value, key, value, ...; sequence: items
};

struct Document {
  std::vector<Node> nodes;
  NodeId root = 0;

  const Node& at(NodeId id) const { return nodes[id]; }
};

}  // namespace plumeter::yaml
