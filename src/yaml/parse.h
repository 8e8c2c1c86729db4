// Parsing YAML text into a Document. Pure functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "utils/error.h"
#include "yaml/document.h"

namespace plumeter::yaml {

// Parses the first document of the stream and stops there: later documents are not read.
// No document at all (empty text, only comments or blank lines) gives std::nullopt.
// Syntax errors read "yaml: line N: <problem>".
Result<std::optional<Document>> ParseFirstDocument(std::string_view text);

}  // namespace plumeter::yaml
