// YAML 1.1 typing of scalars. Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "yaml/document.h"

namespace plumeter::yaml {

enum class ScalarType { kNull, kBool, kInt, kFloat, kStr };

struct TypedScalar {
  ScalarType type = ScalarType::kStr;
  bool boolean = false;
  // kInt: the value when it fits a signed 64-bit integer; an integer written beyond that
  // range stays an integer without a value.
  std::optional<std::int64_t> integer;
  double real = 0;  // kFloat
  std::string tag;  // short form for messages: "!!str", "!!int", ... or the explicit tag
};

// The type a plain scalar's text has under the YAML 1.1 rules: null ("", "~", null, Null,
// NULL), the 22 boolean words, integers (decimal, 0x, 0o, leading-0 octal, 0b; sign and
// underscores allowed), floats (with a point or an exponent, and .inf/.nan variants);
// anything else is text.
TypedScalar ResolvePlain(std::string_view text);

// The type of a scalar node: plain scalars by their text, quoted and block scalars are text,
// an explicit standard tag (!!str, !!int, !!float, !!bool, !!null) sets the type and fails
// when the text does not read as that type; other tags give text.
Result<TypedScalar> Resolve(const Node& scalar);

// "!!str" for "tag:yaml.org,2002:str"; other tags as written.
std::string ShortTag(std::string_view tag);

}  // namespace plumeter::yaml
