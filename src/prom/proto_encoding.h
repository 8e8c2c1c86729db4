// The protocol-buffer exposition formats. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "prom/metrics.pb.h"
#include "prom/registry.h"

namespace plumeter::prom {

// Fills msg (cleared first) with the family in the client data model.
void ToProto(const Family& family, io::prometheus::client::MetricFamily& msg);

enum class ProtoEncoding { Delimited, Text, CompactText };

// Appends every family: delimited as varint length + message; text and compact-text as the
// library's text format (multi-line or one line), each followed by a line feed.
void AppendProtoFamilies(std::string& out, const std::vector<Family>& families,
                         ProtoEncoding encoding);

}  // namespace plumeter::prom
