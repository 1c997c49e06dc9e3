// The framework's log and transmit helpers, against a host block whose
// entries record what reaches them, and a formatter that records its passes.
#include "framework/logging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/callback_guard.h"
#include "framework/globals.h"
#include "framework/protocol.h"
#include "host_simulator/protocol/host_tables.h"

namespace hs = host_simulator;

namespace {

// Keeps every log record and the kind of every frame sent, for the tests to compare.
class RecordingHost : public hs::HostServices {
 public:
  std::vector<hs::LogRecord> application;
  std::vector<hs::LogRecord> test;
  std::vector<std::string> transmitted;
  void application_log(const hs::LogRecord& r) override { application.push_back(r); }
  void test_log(const hs::LogRecord& r) override { test.push_back(r); }
  void transmit_can(const _TCAN&) override { transmitted.emplace_back("can"); }
  void transmit_lin(const _LIN&) override { transmitted.emplace_back("lin"); }
  void transmit_flexray(const _TFlexRay&) override { transmitted.emplace_back("flexray"); }
  void transmit_ethernet(const _TEthernetHeader&) override { transmitted.emplace_back("ethernet"); }
};

// TearDown zeroes the global tables, so no later test reaches the entries of a host_ that has been
// destroyed.
class Logging : public ::testing::Test {
 protected:
  void SetUp() override { initialize_miniprogram(tables_.block()); }
  void TearDown() override { std::memset(&framework::host_tables, 0, sizeof(TOrvTables)); }
  RecordingHost host_;
  // Declared after host_, so it is built with host_ already constructed.
  hs::HostTables tables_{host_};
};

// Records the capacity of every pass, then formats as the platform does.
std::vector<std::size_t> g_passes;
// Records each pass's capacity before formatting for real, so the tests can see how the buffer
// grows.
int observed_formatter(char* buffer, std::size_t capacity, const char* format, va_list args) {
  g_passes.push_back(capacity);
  return framework::platform_formatter(buffer, capacity, format, args);
}

// The va_list is handed over once, so format_and_deliver must take a fresh copy for each pass it
// makes.
std::string formatted(const char* format, ...) {
  g_passes.clear();
  std::string message;
  va_list args;
  va_start(args, format);
  framework::format_and_deliver(&observed_formatter, format, args,
                                [&](const char* text) { message = text; });
  va_end(args);
  return message;
}

TEST(MessageBuffer, GrowsByDoublingAndFormatsAfreshEachPass) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> passes;
  };
  // 1023 characters plus the NUL fill 1024. A length of 1024 needs 1025 bytes, so a 2048 pass
  // follows. A length of 5000 passes through 1024, 2048 and 4096 before it fits in 8192.
  const Case cases[] = {
      {0, {1024}},
      {1023, {1024}},
      {1024, {1024, 2048}},
      {5000, {1024, 2048, 4096, 8192}},
  };
  for (const Case& c : cases) {
    // Built from arguments, so a pass that reused a consumed va_list would show.
    const std::string text(c.length > 0 ? c.length - 1 : 0, 'x');
    // The text is length − 1 'x' characters plus a 'y' taken from a separate argument, so a cut or
    // a reformat with a used-up list changes the last character.
    const std::string message =
        c.length == 0 ? formatted("%s", "") : formatted("%s%c", text.c_str(), 'y');
    EXPECT_EQ(message.size(), c.length);
    EXPECT_EQ(g_passes, c.passes) << c.length;
    if (c.length > 0) {
      EXPECT_EQ(message.back(), 'y');
    }
  }
}

// Returns the error on the first pass; the expected outcome is one 1024 pass and an empty
// delivery.
int failing_formatter(char*, std::size_t capacity, const char*, va_list) {
  g_passes.push_back(capacity);
  return framework::kFormatError;
}
// Fills all of the capacity with no terminator and returns the capacity.
int full_buffer_formatter(char* buffer, std::size_t capacity, const char*, va_list) {
  std::memset(buffer, 'z', capacity);
  return static_cast<int>(capacity);
}

std::string deliver_with(framework::BoundedFormatter formatter, const char* format, ...) {
  // Starts as "unset", so an empty delivery can be told apart from no delivery at all.
  std::string message = "unset";
  va_list args;
  va_start(args, format);
  framework::format_and_deliver(formatter, format, args, [&](const char* t) { message = t; });
  va_end(args);
  return message;
}

TEST(MessageBuffer, AFormatterErrorStopsTheGrowingAndAFullBufferIsTerminated) {
  g_passes.clear();
  EXPECT_EQ(deliver_with(&failing_formatter, "%d", 1), "");
  EXPECT_EQ(g_passes, std::vector<std::size_t>{1024});
  // The last character gives way to the NUL.
  EXPECT_EQ(deliver_with(&full_buffer_formatter, "%d", 1), std::string(1023, 'z'));
}

TEST_F(Logging, InternalLogReachesTheApplicationLogWhole) {
  internal_log("src/a.cpp", "fn", 42, TLogLevel{1}, "CRASH detected");
  const std::string long_text(5000, 'q');
  // The 5000-character argument must arrive whole, well past the first 1024-byte pass.
  internal_log("src/b.cpp", "gn", 7, TLogLevel{3}, "%s|%d", long_text.c_str(), 12);
  internal_test_log("src/c.cpp", "hn", 9, TLogLevel{2}, "to the %s log", "test");
  ASSERT_EQ(host_.application.size(), 2U);
  EXPECT_EQ(host_.application[0].file, "src/a.cpp");
  EXPECT_EQ(host_.application[0].function, "fn");
  EXPECT_EQ(host_.application[0].line, 42);
  EXPECT_EQ(host_.application[0].message, "CRASH detected");
  EXPECT_EQ(host_.application[0].level, 1);
  EXPECT_EQ(host_.application[1].message, long_text + "|12");
  ASSERT_EQ(host_.test.size(), 1U);
  EXPECT_EQ(host_.test[0].message, "to the test log");
  EXPECT_EQ(host_.test[0].line, 9);
  // None of these calls records a host problem.
  EXPECT_TRUE(tables_.problems().empty());
}

// A log line written in a guarded body names the callback, not the lambda; outside
// the guard, and for any other function name, the name passes as given.
void on_shortcut_Logged(std::int32_t /*key*/) {
  // __func__ in the lambda is "operator()" on purpose: that is what authors write.
  framework::guarded(MP64_CALLBACK_SITE, [] {
    // NOLINTNEXTLINE(bugprone-lambda-function-name)
    internal_log(__FILE__, __func__, __LINE__, TLogLevel{2}, "inside");
    // NOLINTNEXTLINE(bugprone-lambda-function-name)
    internal_test_log(__FILE__, __func__, __LINE__, TLogLevel{2}, "inside");
    // An explicit name other than operator() passes through unchanged inside the guard.
    internal_log(__FILE__, "helper", __LINE__, TLogLevel{2}, "named");
  });
  // Outside the guard, __func__ is already the callback's own name.
  internal_log(__FILE__, __func__, __LINE__, TLogLevel{2}, "after");
}

TEST_F(Logging, LinesInAGuardedBodyNameTheCallback) {
  on_shortcut_Logged(0);
  ASSERT_EQ(host_.application.size(), 3U);
  EXPECT_EQ(host_.application[0].function, "on_shortcut_Logged");
  EXPECT_EQ(host_.application[1].function, "helper");
  EXPECT_EQ(host_.application[2].function, "on_shortcut_Logged");
  ASSERT_EQ(host_.test.size(), 1U);
  EXPECT_EQ(host_.test[0].function, "on_shortcut_Logged");
  // Once the guarded body returns, no callback is recorded.
  EXPECT_EQ(framework::guarded_callback(), nullptr);
}

TEST_F(Logging, FrameLinesInTheirFourFormats) {
  _TCAN frame;
  frame.init_w_std_id(0x7C1, 8);
  // Every byte different, so that two bytes swapped in the line show.
  const std::uint8_t request[8] = {0x03, 0x22, 0xF1, 0x94, 0x10, 0x5A, 0xC3, 0x00};
  std::memcpy(frame.data, request, 8);
  frame.set_is_tx(true);
  test_logCAN("CAN", frame, TLogLevel{0});
  // Re-initialising clears the Tx flag and the data bytes; the expected "Rx" line and the zero
  // bytes in the next line show this.
  frame.init_w_std_id(0x7C9, 0);
  frame.channel = 1;
  frame.set_is_data(false);
  test_logCAN("CAN", frame, TLogLevel{0});
  // A line shows all eight data bytes whatever the DLC, and a remote frame's line has no bracket
  // at all.
  frame.init_w_std_id(0x5, 2);
  frame.data[7] = 0xAB;  // shown although dlc is 2
  test_logCAN("P", frame, TLogLevel{4});
  frame.init_w_std_id(0x18DAF110, 8);
  frame.set_is_tx(true);
  frame.set_is_data(false);
  frame.channel = 255;
  test_logCAN("", frame, TLogLevel{0});
  // The line is the prefix, channel, identifier in hex, Tx or Rx, d or r, and DLC. The identifier
  // is three digits in the first three lines and eight for 0x18DAF110.
  ASSERT_EQ(host_.test.size(), 4U);
  EXPECT_EQ(host_.test[0].message, "CAN 0 7C1 Tx d 8 [03 22 F1 94 10 5A C3 00]");
  EXPECT_EQ(host_.test[1].message, "CAN 1 7C9 Rx r 0");
  EXPECT_EQ(host_.test[2].message, "P 0 005 Rx d 2 [00 00 00 00 00 00 00 AB]");
  EXPECT_EQ(host_.test[2].level, 4);
  EXPECT_EQ(host_.test[3].message, " 255 18DAF110 Tx r 8");
}

TEST_F(Logging, AnOverlongPrefixIsCutNotOverrun) {
  _TCAN frame;
  frame.init_w_std_id(0x123, 8);
  const std::string prefix(5000, 'p');
  test_logCAN(prefix.c_str(), frame, TLogLevel{0});
  ASSERT_EQ(host_.test.size(), 1U);
  // A 5000-character prefix leaves only 1023 'p' characters, so the rest of the line is lost
  // rather than written past the buffer.
  EXPECT_EQ(host_.test[0].message, std::string(1023, 'p'));
  // A null prefix prints as an empty one.
  test_logCAN(nullptr, frame, TLogLevel{0});
  EXPECT_EQ(host_.test[1].message, " 0 123 Rx d 8 [00 00 00 00 00 00 00 00]");
}

TEST_F(Logging, OutputUsesTheEntryOfEachFrameType) {
  output(_TCAN{});
  output(_LIN{});
  output(_TFlexRay{});
  output(_TEthernetHeader{});
  // Each frame type must go to its own host entry.
  EXPECT_EQ(host_.transmitted, (std::vector<std::string>{"can", "lin", "flexray", "ethernet"}));
}

TEST(LoggingWithoutTables, NullEntriesAreNeverCalled) {
  // Before initialize_miniprogram every entry is null.
  std::memset(&framework::host_tables, 0, sizeof(TOrvTables));
  // With no tables, the log helpers and terminate_application return quietly, while output and
  // wait throw MissingHostEntry.
  internal_log("f", "g", 1, TLogLevel{1}, "nobody listens");
  internal_test_log("f", "g", 1, TLogLevel{1}, "nobody listens");
  test_logCAN("CAN", _TCAN{}, TLogLevel{0});
  app.terminate_application();
  EXPECT_THROW(output(_TCAN{}), framework::MissingHostEntry);
  EXPECT_THROW(output(_LIN{}), framework::MissingHostEntry);
  EXPECT_THROW(app.wait(20, "ddd"), framework::MissingHostEntry);
}

}  // namespace
