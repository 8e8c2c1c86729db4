#include "prom/exposition.h"
#include "prom/proto_encoding.h"
#include "prom/text_encoding.h"

namespace plumeter::prom {

void Encode(Format format, const std::vector<Family>& families, std::string& out) {
  if (format != Format::Text) {
    AppendProtoFamilies(out, families, format);
    return;
  }
  // Close to the final size, so that a large answer is not copied while it grows.
  size_t size = out.size();
  for (const auto& f : families) {
    size += 2 * f.name.size() + f.help.size() + 32;
    for (const auto& m : f.metrics) {
      size += f.name.size() + 28;  // braces, blank, value, line feed
      for (const auto& l : m.labels) size += l.name.size() + l.value.size() + 4;
    }
  }
  out.reserve(size);
  for (const auto& f : families) AppendTextFamily(out, f);
}

}  // namespace plumeter::prom
