// YAML 1.1 decoding into fixed records: field tables (record.h) and the decoder (decode.h).
#pragma once

#include "yaml/decode.h"  // IWYU pragma: export
#include "yaml/record.h"  // IWYU pragma: export
