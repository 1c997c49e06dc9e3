// The host's log level, passed by value as a 32-bit enumeration.
#pragma once

#include <cstdint>

// The host defines the values; the plug-ins pass 1 with their crash message.
enum TLogLevel : std::int32_t {};

static_assert(sizeof(TLogLevel) == 4, "TLogLevel is passed as 32 bits");
