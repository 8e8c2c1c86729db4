// Decoding YAML text into records described by field tables (record.h). Pure functions;
// safe to call from several threads at once on different records.
//
// Rules: only the first document counts; keys that name no field are ignored; absent keys
// leave fields alone; a later duplicate key wins; null zeroes a field (a whole record for a
// record field or a null document); anchors, aliases and "<<" merge keys follow YAML 1.1.
// A type mismatch leaves its field alone, decoding goes on, and the result lists every
// mismatch ("yaml: unmarshal errors:\n  line N: cannot unmarshal !!str `abc` into int64").
// Any other error (syntax, a bad merge value, ...) changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "yaml/record.h"

namespace plumeter::yaml {

// What to do when the text holds no document at all.
enum class NoDocument {
  kIgnore,    // nothing changes, no error: a whole-text decode
  kEndOfFile  // the error "EOF": a streaming decoder that finds nothing to read
};

// What a decode met, key by key, for tools that explain a file; the daemon asks for none.
// Paths join nested keys with a dot ("log.level"); lines are 1-based.
struct DecodeReport {
  struct Key {
    std::string path;
    std::uint64_t line = 0;
  };
  struct Mismatch {
    std::string path;
    std::uint64_t line = 0;
    std::string message;  // as in the error: "cannot unmarshal !!str `abc` into int64"
  };
  std::vector<Key> unknown;   // keys that name no field (merged ones included)
  std::vector<Key> assigned;  // fields the document wrote, null included, in decode order
  std::vector<Mismatch> mismatches;
};

struct DecodeResult {
  std::optional<Error> error;
  bool changed = false;  // fields were written (false after a fatal error)
};

// Decodes into the record that `record` points at, whose type `layout` describes. A fatal
// error may leave fields half-written; the typed functions below guard against that. A report,
// when given, is filled as the fields are (and left empty after a fatal error).
DecodeResult DecodeUntyped(std::string_view text, const RecordLayout& layout, void* record,
                           NoDocument no_document, DecodeReport* report = nullptr);

// Decodes text over out as described above; on a fatal error out is unchanged.
template <class T>
Status Decode(std::string_view text, const Record<T>& record, T& out,
              NoDocument no_document = NoDocument::kIgnore, DecodeReport* report = nullptr) {
  T scratch = out;
  DecodeResult result = DecodeUntyped(text, record.layout(), &scratch, no_document, report);
  if (result.changed) out = std::move(scratch);
  if (result.error) return Fail(std::move(*result.error));
  return {};
}

}  // namespace plumeter::yaml
