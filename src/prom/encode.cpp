#include "prom/exposition.h"
#include "prom/proto_encoding.h"
#include "prom/text_encoding.h"

namespace plumeter::prom {

void Encode(Format format, const std::vector<Family>& families, std::string& out) {
  switch (format) {
    case Format::Text: {
      size_t samples = 0;
      for (const auto& f : families) samples += f.metrics.size();
      out.reserve(out.size() + samples * 96 + families.size() * 128);  // typical line lengths
      for (const auto& f : families) AppendTextFamily(out, f);
      return;
    }
    case Format::ProtoDelimited:
      AppendProtoFamilies(out, families, ProtoEncoding::Delimited);
      return;
    case Format::ProtoText:
      AppendProtoFamilies(out, families, ProtoEncoding::Text);
      return;
    case Format::ProtoCompactText:
      AppendProtoFamilies(out, families, ProtoEncoding::CompactText);
      return;
  }
}

}  // namespace plumeter::prom
