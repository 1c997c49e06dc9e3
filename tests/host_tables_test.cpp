// The table members reach the entries at the byte offsets the host uses,
// with the handle first. The block is written byte by byte, not as a struct.
#include "framework/host_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host_simulator/protocol/host_entries.h"

namespace {

// Each recording entry appends one line; the test compares the lines in call order.
std::vector<std::string> g_calls;
// The handle of the last entry that took one, to tell whether the app or test table passed its own
// handle.
void* g_handle = nullptr;

std::int32_t on_terminate(void* handle) {
  g_handle = handle;
  g_calls.push_back("terminate");
  return 0;
}
std::int32_t on_wait(void* handle, std::int32_t time, const char* text) {
  g_handle = handle;
  g_calls.push_back("wait " + std::to_string(time) + " " + text);
  return 0;
}
std::int32_t on_debug_log(void* handle, const char* file, const char* function, std::int32_t line,
                          const char* message, TLogLevel level) {
  g_handle = handle;
  g_calls.push_back(std::string("debug_log ") + file + " " + function + " " + std::to_string(line) +
                    " " + message + " " + std::to_string(level));
  return 0;
}
std::int32_t on_log_info(void* handle, const char* message, TLogLevel level) {
  g_handle = handle;
  g_calls.push_back(std::string("log_info ") + message + " " + std::to_string(level));
  return 0;
}
// The com entry takes no handle, so g_handle is left as it was.
std::int32_t on_transmit_can(const _TCAN* frame) {
  g_calls.push_back("transmit_can " + std::to_string(frame->id));
  return 0;
}

// memcpy places the value's bytes at any offset without needing the offset to be aligned for T.
template <class T>
void put(std::vector<std::uint8_t>& block, std::size_t offset, T value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

TEST(HostTables, MembersCallTheEntriesAtTheirOffsets) {
  // 24744 bytes of tables plus 8 spare bytes. The expression below gives a base from 1 to 8 (8
  // when the storage is already aligned), so the tables still fit.
  std::vector<std::uint8_t> block(24744 + 8);
  // Offset 8 keeps the tables at an 8-byte boundary inside the vector's storage.
  const std::size_t base = 8 - reinterpret_cast<std::uintptr_t>(block.data()) % 8;
  int app_handle = 0;
  int test_handle = 0;
  // The word at offset 0 of the app table is the handle passed to every app entry.
  put(block, base + 0, static_cast<void*>(&app_handle));
  put(block, base + 168, &on_terminate);
  put(block, base + 176, &on_wait);
  put(block, base + 1616, &on_debug_log);
  // The com table starts at 8432, and transmit_can sits 8 bytes into it.
  put(block, base + 8432 + 8, &on_transmit_can);
  // The test table starts at 16688 and has its own handle at +0.
  put(block, base + 16688 + 0, static_cast<void*>(&test_handle));
  put(block, base + 16688 + 32, &on_log_info);
  // The same function as app.debug_log, reached from the test table, must receive test_handle.
  put(block, base + 16688 + 160, &on_debug_log);

  TOrvTables tables;
  // The struct sees only these bytes, so a member declared at any other offset reads a null or a
  // different entry.
  std::memcpy(&tables, block.data() + base, sizeof tables);
  g_calls.clear();

  tables.app.wait(20, "ddd");
  EXPECT_EQ(g_handle, &app_handle);
  tables.app.terminate_application();
  tables.app.debug_log("f.cpp", "fn", 7, "hello", TLogLevel{1});
  _TCAN frame;
  // 0x7C1 is 1985 in decimal, as the expected "transmit_can 1985" line shows.
  frame.init_w_std_id(0x7C1, 8);
  tables.com.transmit_can(&frame);
  tables.test.log_info("line", TLogLevel{2});
  EXPECT_EQ(g_handle, &test_handle);
  tables.test.debug_log_info("g.cpp", "gn", 9, "there", TLogLevel{3});
  EXPECT_EQ(g_handle, &test_handle);

  const std::vector<std::string> expected = {
      "wait 20 ddd",       "terminate",       "debug_log f.cpp fn 7 hello 1",
      "transmit_can 1985", "log_info line 2", "debug_log g.cpp gn 9 there 3"};
  EXPECT_EQ(g_calls, expected);
}

// The simulator's table of entries against the offsets written out from the layout.
TEST(HostEntries, NamesAndOffsetsAsTheHostPlacesThem) {
  namespace hs = host_simulator;
  const std::pair<const char*, std::size_t> expected[] = {
      {"app.terminate_application", 168},
      {"app.wait", 176},
      {"app.debug_log", 1616},
      {"com.transmit_can", 8432 + 8},
      {"com.transmit_lin", 8432 + 40},
      {"com.set_can_signal_value", 8432 + 64},
      {"com.transmit_flexray", 8432 + 1216},
      {"com.transmit_ethernet", 8432 + 1776},
      {"test.log_info", 16688 + 32},
      {"test.debug_log_info", 16688 + 160},
  };
  // Equal counts mean no entry in the table goes unchecked.
  ASSERT_EQ(hs::kHostEntries.size(), std::size(expected));
  for (const auto& [name, offset] : expected) {
    const hs::HostEntry* entry = hs::find_host_entry(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->offset, offset) << name;
    // Looking up an entry by its id returns the same element that the name lookup found.
    EXPECT_EQ(&hs::host_entry(entry->id), entry) << name;
  }
  EXPECT_EQ(hs::find_host_entry("app.no_such_entry"), nullptr);
  EXPECT_EQ(hs::find_host_entry(""), nullptr);
  // As these checks show, the name is the table plus the offset within it: 8432 is com+0, and
  // 16688 + 8048 is test+8048.
  EXPECT_EQ(hs::slot_name(8), "app+8");
  EXPECT_EQ(hs::slot_name(8432), "com+0");
  EXPECT_EQ(hs::slot_name(16688 + 8048), "test+8048");
}

}  // namespace
