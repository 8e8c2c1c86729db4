// The protocol-buffer exposition formats. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "prom/exposition.h"

namespace plumeter::prom {

// Appends every family in one of the protocol-buffer formats: delimited as varint length +
// message; text and compact-text as the library's text format (multi-line or one line), each
// followed by a line feed.
void AppendProtoFamilies(std::string& out, const std::vector<Family>& families, Format format);

}  // namespace plumeter::prom
