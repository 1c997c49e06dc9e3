#include "framework/logging.h"

#include <cstdio>
#include <cstring>

#include "framework/callback_guard.h"
#include "framework/globals.h"
#include "framework/host_entry.h"

namespace framework {

int platform_formatter(char* buffer, std::size_t capacity, const char* format, va_list args) {
  // The standard vsnprintf on every target: it reports the length the whole
  // text needs instead of ending the process on a text that does not fit, as
  // the Windows runtime's _vsnprintf_s does when count equals the size.
  const int needed = std::vsnprintf(buffer, capacity, format, args);
  if (needed < 0) {
    return kFormatError;
  }
  return static_cast<std::size_t>(needed) < capacity ? needed : kFormatNoRoom;
}

// Inside framework::guarded(...), __func__ is the lambda's "operator()": the
// log names the callback the body belongs to instead.
const char* logged_function(const char* function) {
  const CallbackSite* site = guarded_callback();
  if (site != nullptr && function != nullptr && std::strcmp(function, "operator()") == 0) {
    return site->function;
  }
  return function;
}

}  // namespace framework

void internal_log(const char* file, const char* function, std::int32_t line, TLogLevel level,
                  const char* format, ...) {
  if (app.debug_log_fn == nullptr) {
    return;
  }
  function = framework::logged_function(function);
  va_list args;
  va_start(args, format);
  try {
    framework::format_and_deliver(
        &framework::platform_formatter, format, args,
        [&](const char* message) { app.debug_log(file, function, line, message, level); });
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void internal_test_log(const char* file, const char* function, std::int32_t line, TLogLevel level,
                       const char* format, ...) {
  if (test.debug_log_info_fn == nullptr) {
    return;
  }
  function = framework::logged_function(function);
  va_list args;
  va_start(args, format);
  try {
    framework::format_and_deliver(
        &framework::platform_formatter, format, args,
        [&](const char* message) { test.debug_log_info(file, function, line, message, level); });
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void test_logCAN(const char* prefix, const _TCAN& frame, TLogLevel level) {
  char line[1024];  // local: the log functions allocate nothing here
  const char* p = prefix != nullptr ? prefix : "";
  const unsigned channel = frame.channel;
  const auto id = static_cast<std::uint32_t>(frame.id);
  const unsigned dlc = frame.dlc;
  const char* direction = frame.get_is_tx() ? "Tx" : "Rx";
  if (frame.get_is_data()) {
    const std::uint8_t* d = frame.data;
    std::snprintf(line, sizeof line, "%s %u %03X %s d %u [%02X %02X %02X %02X %02X %02X %02X %02X]",
                  p, channel, static_cast<unsigned>(id), direction, dlc, d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7]);
  } else {
    std::snprintf(line, sizeof line, "%s %u %03X %s r %u", p, channel, static_cast<unsigned>(id),
                  direction, dlc);
  }
  test.log_info(line, level);
}

void output(const _TCAN& frame) {
  framework::require_entry(com.transmit_can, "com.transmit_can")(&frame);
}
void output(const _LIN& frame) {
  framework::require_entry(com.transmit_lin, "com.transmit_lin")(&frame);
}
void output(const _TFlexRay& frame) {
  framework::require_entry(com.transmit_flexray, "com.transmit_flexray")(&frame);
}
void output(const _TEthernetHeader& frame) {
  framework::require_entry(com.transmit_ethernet, "com.transmit_ethernet")(&frame);
}
