// Serving raw bytes through one in-process connection, for fuzzing and byte-exact tests.
//
// Threads: may be called from several threads at once; each call has its own I/O context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/mux.h"

namespace plumeter::http {

// Writes input into a fresh connection served by mux, closes the sending side, and returns
// every byte the server wrote back until it closed the connection.
std::string ServeBytes(std::shared_ptr<const ServeMux> mux, std::string_view input);

}  // namespace plumeter::http
