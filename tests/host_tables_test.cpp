// The table members reach the entries at the byte offsets the host uses,
// with the handle first. The block is written byte by byte, not as a struct.
#include "framework/host_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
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
std::int32_t on_transmit_can(const _TCAN* frame) {
  g_calls.push_back("transmit_can " + std::to_string(frame->id));
  return 0;
}

template <class T>
void put(std::vector<std::uint8_t>& block, std::size_t offset, T value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

TEST(HostTables, MembersCallTheEntriesAtTheirOffsets) {
  std::vector<std::uint8_t> block(24744 + 8);
  // Offset 8 keeps the tables at an 8-byte boundary inside the vector's storage.
  const std::size_t base = 8 - reinterpret_cast<std::uintptr_t>(block.data()) % 8;
  int app_handle = 0;
  int test_handle = 0;
  put(block, base + 0, static_cast<void*>(&app_handle));
  put(block, base + 168, &on_terminate);
  put(block, base + 176, &on_wait);
  put(block, base + 1616, &on_debug_log);
  put(block, base + 8432 + 8, &on_transmit_can);
  put(block, base + 16688 + 0, static_cast<void*>(&test_handle));
  put(block, base + 16688 + 32, &on_log_info);
  put(block, base + 16688 + 160, &on_debug_log);

  TOrvTables tables;
  std::memcpy(&tables, block.data() + base, sizeof tables);
  g_calls.clear();

  tables.app.wait(20, "ddd");
  EXPECT_EQ(g_handle, &app_handle);
  tables.app.terminate_application();
  tables.app.debug_log("f.cpp", "fn", 7, "hello", TLogLevel{1});
  _TCAN frame;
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

}  // namespace
