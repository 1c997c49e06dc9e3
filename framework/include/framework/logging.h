// Logging to the host's application and test logs, and transmitting frames.
#pragma once

#include <cstdint>

#include "framework/log_level.h"
#include "framework/message_format.h"
#include "framework/records.h"

// printf-style message of any length, with its source position, to the
// application log (app.debug_log). Skipped when the entry is null.
void internal_log(const char* file, const char* function, std::int32_t line, TLogLevel level,
                  const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// The same, to the test log (test.debug_log_info).
void internal_test_log(const char* file, const char* function, std::int32_t line, TLogLevel level,
                       const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

// One line describing a CAN frame, to the test log (test.log_info), e.g.
// "CAN 0 7C1 Tx d 8 [03 22 F1 94 00 00 00 00]". The line is cut at 1023
// characters; a null prefix counts as empty.
void test_logCAN(const char* prefix, const _TCAN& frame, TLogLevel level);

// Transmit through the com table. A null entry raises MissingHostEntry: the
// frame would otherwise silently not be sent.
void output(const _TCAN& frame);
void output(const _LIN& frame);
void output(const _TFlexRay& frame);
void output(const _TEthernetHeader& frame);
