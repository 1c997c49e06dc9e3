// The host's three service tables, copied by value into the globals app, com
// and test. Every slot is one pointer; only the entries the plug-ins call are
// named, everything between them is kept as reserved bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/host_entry.h"
#include "framework/log_level.h"
#include "framework/records.h"
#include "framework/signal_layout.h"

using TTerminateApplicationFn = std::int32_t (*)(void* handle);
using TWaitFn = std::int32_t (*)(void* handle, std::int32_t time, const char* text);
using TDebugLogFn = std::int32_t (*)(void* handle, const char* file, const char* function,
                                     std::int32_t line, const char* message, TLogLevel level);
using TLogInfoFn = std::int32_t (*)(void* handle, const char* message, TLogLevel level);
using TTransmitCanFn = std::int32_t (*)(const _TCAN* frame);
using TTransmitLinFn = std::int32_t (*)(const _LIN* frame);
using TSetCanSignalValueFn = std::int32_t (*)(const TMPSignalLayout* signal, std::uint8_t* data,
                                              double value);
using TTransmitFlexRayFn = std::int32_t (*)(const _TFlexRay* frame);
using TTransmitEthernetFn = std::int32_t (*)(const _TEthernetHeader* frame);

// Application table, 8432 bytes. Entries take handle first. The members skip
// a null logging or terminating entry (they run inside failure handling, where
// nothing may escape) and raise MissingHostEntry for a null wait.
struct _TOrvApp {
  void* handle;                                      // 0: the host's, passed to every entry
  std::uint8_t reserved_8[160];                      // 8..167
  TTerminateApplicationFn terminate_application_fn;  // 168: ends the run
  TWaitFn wait_fn;                                   // 176: returns after the time
  std::uint8_t reserved_184[1432];                   // 184..1615
  TDebugLogFn debug_log_fn;                          // 1616: application log
  std::uint8_t reserved_1624[6808];                  // 1624..8431

  void terminate_application() const {
    if (terminate_application_fn != nullptr) {
      terminate_application_fn(handle);
    }
  }
  void wait(std::int32_t time, const char* text) const {
    framework::require_entry(wait_fn, "app.wait")(handle, time, text);
  }
  void debug_log(const char* file, const char* function, std::int32_t line, const char* message,
                 TLogLevel level) const {
    if (debug_log_fn != nullptr) {
      debug_log_fn(handle, file, function, line, message, level);
    }
  }
};

// Communication table, 8256 bytes. Entries take no handle; call them directly.
struct _TOrvCom {
  std::uint8_t reserved_0[8];                 // 0..7
  TTransmitCanFn transmit_can;                // 8: frame sent; copy taken during the call
  std::uint8_t reserved_16[24];               // 16..39
  TTransmitLinFn transmit_lin;                // 40
  std::uint8_t reserved_48[16];               // 48..63
  TSetCanSignalValueFn set_can_signal_value;  // 64: writes a signal into 8 data bytes
  std::uint8_t reserved_72[1144];             // 72..1215
  TTransmitFlexRayFn transmit_flexray;        // 1216
  std::uint8_t reserved_1224[552];            // 1224..1775
  TTransmitEthernetFn transmit_ethernet;      // 1776
  std::uint8_t reserved_1784[6472];           // 1784..8255
};

// Test table, 8056 bytes. Entries take handle first; a null entry is skipped.
struct _TOrvTest {
  void* handle;                     // 0: the host's, passed to every entry
  std::uint8_t reserved_8[24];      // 8..31
  TLogInfoFn log_info_fn;           // 32: test log line
  std::uint8_t reserved_40[120];    // 40..159
  TDebugLogFn debug_log_info_fn;    // 160: test log with source position
  std::uint8_t reserved_168[7888];  // 168..8055

  void log_info(const char* message, TLogLevel level) const {
    if (log_info_fn != nullptr) {
      log_info_fn(handle, message, level);
    }
  }
  void debug_log_info(const char* file, const char* function, std::int32_t line,
                      const char* message, TLogLevel level) const {
    if (debug_log_info_fn != nullptr) {
      debug_log_info_fn(handle, file, function, line, message, level);
    }
  }
};

// The block handed to initialize_miniprogram, and the layout of the plug-in's
// copies: the three tables one after another without gaps.
struct TOrvTables {
  _TOrvApp app;
  _TOrvCom com;
  _TOrvTest test;
};

constexpr std::size_t kAppTableSize = 8432;
constexpr std::size_t kComTableSize = 8256;
constexpr std::size_t kTestTableSize = 8056;
constexpr std::size_t kTableBlockSize = kAppTableSize + kComTableSize + kTestTableSize;

static_assert(sizeof(_TOrvApp) == kAppTableSize, "_TOrvApp is 8432 bytes");
static_assert(offsetof(_TOrvApp, handle) == 0, "app.handle at 0");
static_assert(offsetof(_TOrvApp, terminate_application_fn) == 168, "app+168 terminate_application");
static_assert(offsetof(_TOrvApp, wait_fn) == 176, "app+176 wait");
static_assert(offsetof(_TOrvApp, debug_log_fn) == 1616, "app+1616 debug_log");
static_assert(sizeof(_TOrvCom) == kComTableSize, "_TOrvCom is 8256 bytes");
static_assert(offsetof(_TOrvCom, transmit_can) == 8, "com+8 transmit_can");
static_assert(offsetof(_TOrvCom, transmit_lin) == 40, "com+40 transmit_lin");
static_assert(offsetof(_TOrvCom, set_can_signal_value) == 64, "com+64 set_can_signal_value");
static_assert(offsetof(_TOrvCom, transmit_flexray) == 1216, "com+1216 transmit_flexray");
static_assert(offsetof(_TOrvCom, transmit_ethernet) == 1776, "com+1776 transmit_ethernet");
static_assert(sizeof(_TOrvTest) == kTestTableSize, "_TOrvTest is 8056 bytes");
static_assert(offsetof(_TOrvTest, handle) == 0, "test.handle at 0");
static_assert(offsetof(_TOrvTest, log_info_fn) == 32, "test+32 log_info");
static_assert(offsetof(_TOrvTest, debug_log_info_fn) == 160, "test+160 debug_log_info");
static_assert(sizeof(TOrvTables) == kTableBlockSize, "the table block is 24744 bytes");
static_assert(offsetof(TOrvTables, com) == 8432, "com follows app without a gap");
static_assert(offsetof(TOrvTables, test) == 16688, "test follows com without a gap");
