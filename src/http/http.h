// The module's chief header: request and reply, the multiplexer, the server.
#pragma once

#include "http/message.h"
#include "http/mux.h"
#include "http/server.h"
