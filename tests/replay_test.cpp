// The candump reader line by line, and a replay interleaved in virtual time
// with the scenario's steps and the control unit.
#include "host_simulator/bus/replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_simulator/bus/candump_reader.h"
#include "host_simulator/bus/kept_log.h"
#include "host_simulator/bus/simulated_host.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

TEST(CandumpReader, ReadsTheLinesToolsWriteAndRefusesOthers) {
  struct Case {
    const char* line;
    bool accepted;
    std::int32_t id;
    int dlc;
    const char* says;  // part of the error
  };
  const Case cases[] = {
      {"(1700000000.000100) can0 7C9#101362F194313035", true, 0x7C9, 8, ""},
      {"(1700000000.000100) vcan1 7C9#1013 R", true, 0x7C9, 2, ""},
      {"(1700000000.000100) can0 18DAF110#0102 T", true, 0x18DAF110, 2, ""},
      {"(0.5) can0 7FF#", true, 0x7FF, 0, ""},
      {"(1.000000) can0 123#R", true, 0x123, 0, ""},
      {"(1.000000) can0 123#11.22.33", true, 0x123, 3, ""},
      {"(1.000000) can0 123##1112233", false, 0, 0, "CAN FD"},
      {"can0 123#11", false, 0, 0, "time"},
      {"(.500000) can0 123#11", false, 0, 0, "time"},
      {"1.000000) can0 123#11", false, 0, 0, "time"},
      {"(1.000000) can0 800#11", false, 0, 0, "out of range"},
      {"(1.000000) can0 20000000#11", false, 0, 0, "out of range"},
      {"(1.000000) can0 12#11", false, 0, 0, "3 (standard) or 8 (extended)"},
      {"(1.000000) can0 12G#11", false, 0, 0, "not hexadecimal"},
      {"(1.000000) can0 123#112233445566778899", false, 0, 0, "more than eight"},
      {"(1.000000) can0 123#11 extra", false, 0, 0, "after the frame"},
      {"(1.000000) can0 123", false, 0, 0, "no '#'"},
  };
  for (const Case& c : cases) {
    hs::BusTime time = 0;
    _TCAN frame{};
    std::string error;
    const std::string line = c.line;
    EXPECT_EQ(hs::parse_candump_line(line.data(), line.data() + line.size(), time, frame, error),
              c.accepted)
        << c.line << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(frame.id, c.id) << c.line;
      EXPECT_EQ(frame.dlc, c.dlc) << c.line;
    } else {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.line << ": " << error;
    }
  }
}

// Lines one after the other whose seconds share their first digits but not
// all of them, or their length: each time is its own line's.
TEST(CandumpReader, TimeOfEachLineWhateverTheLineBefore) {
  const struct {
    const char* line;
    hs::BusTime time;
  } lines[] = {
      {"(1700000000.000100) can0 123#0102030405060708", 1700000000000100},
      {"(1700000001.000100) can0 123#0102030405060708", 1700000001000100},
      {"(170000000.000100) can0 123#0102030405060708", 170000000000100},
      {"(1700000001.000200) can0 123#0102030405060708", 1700000001000200},
      {"(1700000001.5) can0 123#0102030405060708", 1700000001500000},
      {"(17000000010.000100) can0 123#0102030405060708", 17000000010000100},
      {"(1700000001.000300) can0 123#0102030405060708", 1700000001000300},
      {"(17000000.000001) can0 123#0102030405060708", 17000000000001},
      {"(17000000.000002) can0 123#0102030405060708", 17000000000002},
  };
  for (const auto& c : lines) {
    const std::string line = c.line;
    hs::BusTime time = 0;
    _TCAN frame{};
    std::string error;
    ASSERT_TRUE(hs::parse_candump_line(line.data(), line.data() + line.size(), time, frame, error))
        << line << ": " << error;
    EXPECT_EQ(time, c.time) << line;
  }
}

// A bad line is named by its number in the log and the reason, in those words,
// whether the log is opened for a replay or read line by line.
TEST(CandumpReader, NamesABadLineAsLineNumberAndReason) {
  struct Case {
    const char* log;
    int line;
    const char* reason;
    bool no_frame_before;  // then the file may be another format, and replay says how to convert
  };
  const Case cases[] = {
      {"(1.000000) can0 123#11\n\n(1.100000) can0 123##0112233\n", 3,
       "a CAN FD frame; replay takes classic CAN frames only", false},
      {"(1.000000) can0 123\n", 1, "no '#' between identifier and data", true},
      {"(1.000000) can0 123#11\r\n(1.000001) can0 12G#11\n", 2, "the identifier is not hexadecimal",
       false},
      {"\n\n\n\n(1.0) can0 123#11 extra\n", 5, "unexpected text after the frame", true},
      {"can0 123#11\n", 1, "no \"(seconds.micros)\" time at its start", true},
  };
  const std::string convert =
      " (replay reads candump logs, ASC and BLF, recognised by their content; python-can "
      "converts other formats: python3 -m can.logconvert IN OUT.blf)";
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = write_test_file("bad-line-" + std::to_string(++n) + ".log", c.log);
    const std::string named = "line " + std::to_string(c.line) + ": " + c.reason;
    hs::Replay replay;
    std::string error;
    EXPECT_FALSE(replay.open(path, error));
    EXPECT_EQ(error, "replay " + path + ", " + named + (c.no_frame_before ? convert : ""));

    hs::CandumpReader reader;
    ASSERT_TRUE(reader.open(path, error)) << error;
    hs::BusTime time = 0;
    _TCAN frame{};
    hs::CandumpReader::Result result = hs::CandumpReader::Result::frame;
    while ((result = reader.next(time, frame, error)) == hs::CandumpReader::Result::frame) {
    }
    EXPECT_EQ(result, hs::CandumpReader::Result::bad) << c.log;
    EXPECT_EQ(error, named);
  }
}

TEST(CandumpReader, NamesTheBadLineAndReadsTheLastLineWithoutNewline) {
  hs::Replay replay;
  std::string error;
  EXPECT_FALSE(replay.open(write_test_file("bad.log",
                                           "(1.000000) can0 123#11\n\n"
                                           "(1.100000) can0 123##0112233\n"),
                           error));
  EXPECT_NE(error.find("line 3: a CAN FD frame"), std::string::npos) << error;

  hs::CandumpReader reader;
  ASSERT_TRUE(reader.open(
      write_test_file("last.log", "(1.000000) can0 123#11\r\n(2.0) can0 124#22"), error));
  hs::BusTime time = 0;
  _TCAN frame{};
  ASSERT_EQ(reader.next(time, frame, error), hs::CandumpReader::Result::frame);
  ASSERT_EQ(reader.next(time, frame, error), hs::CandumpReader::Result::frame) << error;
  EXPECT_EQ(frame.id, 0x124);
  EXPECT_EQ(time, 2000000);
  EXPECT_EQ(reader.next(time, frame, error), hs::CandumpReader::Result::end);
}

// The shape candump -l writes, read eight characters at a time, gives what the
// general reader gives for the same line written with other blanks and a
// direction flag; two lines checked by hand besides.
TEST(CandumpReader, ReadsTheCommonShapeAsEveryOther) {
  const char* lines[] = {
      "(1700000000.000100) can0 7C9#101362F194313035",
      "(1700000000.999999) can0 18DAF110#0A0b0C0d0E0f1011",
      "(12.000001) vcan10 123#01020304",
      "(123456789012.500000) can0 7FF#FFFFFFFFFFFFFFFF",
      "(1700000000.000100) can0 1FFFFFFF#00",
      "(1700000000.000100) can0 0AB#1122 R",
      "(1700000000.000100) can0 000#",
  };
  for (const std::string line : lines) {
    std::string other = line;
    other.replace(other.find(") "), 2, ")\t ");
    if (other.back() != 'R') {
      other += "  T";
    }
    hs::BusTime time = 0;
    hs::BusTime other_time = 0;
    _TCAN frame{};
    _TCAN other_frame{};
    std::string error;
    ASSERT_TRUE(hs::parse_candump_line(line.data(), line.data() + line.size(), time, frame, error))
        << line << ": " << error;
    ASSERT_TRUE(hs::parse_candump_line(other.data(), other.data() + other.size(), other_time,
                                       other_frame, error))
        << other << ": " << error;
    EXPECT_EQ(time, other_time) << line;
    EXPECT_EQ(std::memcmp(&frame, &other_frame, sizeof frame), 0) << line;
  }
  const unsigned char first[24] = {0, 0, 8, 0, 0xC9, 0x07, 0,    0,    0,    0,    0,    0,
                                   0, 0, 0, 0, 0x10, 0x13, 0x62, 0xF1, 0x94, 0x31, 0x30, 0x35};
  const unsigned char second[24] = {0, 0x04, 8, 0, 0x10, 0xF1, 0xDA, 0x18, 0,    0,    0,    0,
                                    0, 0,    0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11};
  const unsigned char* by_hand[] = {first, second};
  const hs::BusTime times[] = {1700000000000100, 1700000000999999};
  for (int i = 0; i < 2; ++i) {
    const std::string line = lines[i];
    hs::BusTime time = 0;
    _TCAN frame{};
    std::string error;
    ASSERT_TRUE(hs::parse_candump_line(line.data(), line.data() + line.size(), time, frame, error));
    EXPECT_EQ(time, times[i]);
    EXPECT_EQ(std::memcmp(&frame, by_hand[i], sizeof frame), 0) << line;
  }
}

// A log longer than the blocks a replay reads back from its temporary file
// plays every frame at its time, in order.
TEST(Replay, PlaysALongLogFrameForFrame) {
  const int count = 20000;
  std::string text;
  char line[96];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "(1700000000.%06d) can0 %03X#%08X%08X\n", i * 10, i % 0x800, i,
                  ~i);
    text += line;
  }
  hs::Replay replay;
  std::string error;
  ASSERT_TRUE(replay.open(write_test_file("long.log", text), error)) << error;
  hs::CanBus bus;
  std::vector<hs::TracedFrame> seen;
  bus.trace_sink = [&](const hs::TracedFrame& t) { seen.push_back(t); };
  replay.start_at(0);
  bus.add_source(replay);
  bus.advance(1000 * hs::kMillisecond);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; i += 997) {
    const hs::TracedFrame& traced = seen[static_cast<std::size_t>(i)];
    const _TCAN& f = traced.frame;
    EXPECT_EQ(traced.time, i * 10);
    EXPECT_EQ(f.id, i % 0x800);
    EXPECT_EQ(f.dlc, 8);
    EXPECT_EQ(f.host_value, 0U);
    EXPECT_EQ(f.data[3], static_cast<std::uint8_t>(i));
    EXPECT_EQ(f.data[7], static_cast<std::uint8_t>(~i));
  }
}

// A log long enough to be parsed in stretches at once (on a machine of more
// than one core) plays in the log's order, and a bad line in a later stretch
// is named by its line in the whole log.
TEST(Replay, ALogParsedInStretchesPlaysInOrderAndNamesItsBadLine) {
  const int count = 200000;  // about 9 MB
  std::string text;
  char line[96];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#%08X%08X%s", 1700000000 + i / 100000,
                  i % 100000 * 10, i % 0x800, i, ~i, i % 3 == 0 ? "\r\n" : "\n");
    text += line;
    if (i % 1000 == 999) {
      text += "\n";  // a blank line counts as a line
    }
  }
  hs::Replay replay;
  std::string error;
  ASSERT_TRUE(replay.open(write_test_file("stretches.log", text), error)) << error;
  EXPECT_EQ(replay.frames(), static_cast<std::size_t>(count));
  hs::CanBus bus;
  int next = 0;
  bool in_order = true;
  bus.trace_sink = [&](const hs::TracedFrame& t) {
    std::uint32_t value = 0;
    for (int b = 0; b < 4; ++b) {
      value = value << 8 | t.frame.data[b];
    }
    in_order = in_order && value == static_cast<std::uint32_t>(next) &&
               t.time == (next / 100000) * 1000000LL + next % 100000 * 10LL;
    ++next;
  };
  replay.start_at(0);
  bus.add_source(replay);
  bus.advance(3000 * hs::kMillisecond);
  EXPECT_EQ(next, count);
  EXPECT_TRUE(in_order);

  // Line 190191 of the log: frame 190000 after 190 blank lines.
  const std::size_t at = text.find("#0002E630");
  ASSERT_NE(at, std::string::npos);
  text[at + 1] = 'G';
  hs::Replay bad;
  EXPECT_FALSE(bad.open(write_test_file("stretches-bad.log", text), error));
  EXPECT_NE(error.find("line 190191: "), std::string::npos) << error;
}

// A node that answers every replayed frame 1 ms later, as a control unit would.
class Echo : public hs::BusNode {
 public:
  void on_frame(const _TCAN& frame, hs::CanBus& bus) override {
    _TCAN reply = frame;
    reply.id = frame.id + 1;
    bus.schedule(reply, bus.now() + hs::kMillisecond, this);
  }
};

TEST(Replay, FramesComeAtTheirRecordedDistancesBesideTheOtherNodes) {
  hs::Replay replay;
  std::string error;
  ASSERT_TRUE(replay.open(write_test_file("three.log",
                                          "(1700000000.000000) can0 100#01\n"
                                          "(1700000000.000500) can0 200#02\n"
                                          "(1700000000.003000) can0 300#03\n"),
                          error))
      << error;
  EXPECT_EQ(replay.frames(), 3U);
  hs::CanBus bus;
  Echo echo;
  bus.attach(echo);
  std::vector<std::pair<hs::BusTime, std::int32_t>> seen;
  bus.trace_sink = [&](const hs::TracedFrame& t) { seen.emplace_back(t.time, t.frame.id); };
  bus.advance(10 * hs::kMillisecond);
  replay.start_at(bus.now());
  bus.add_source(replay);
  bus.advance(2 * hs::kMillisecond);  // the third frame is not due yet
  EXPECT_EQ(replay.sent(), 2U);
  bus.advance(5 * hs::kMillisecond);
  const std::vector<std::pair<hs::BusTime, std::int32_t>> expected = {
      {10000, 0x100}, {10500, 0x200}, {11000, 0x101},
      {11500, 0x201}, {13000, 0x300}, {14000, 0x301}};
  EXPECT_EQ(seen, expected);
  // Replayed frames are not kept in memory; the others are.
  EXPECT_EQ(bus.trace().size(), 3U);
}

// A recording that ends where it starts (one frame, or all at one instant) still plays
// when the run ends straight after it.
TEST(Replay, ARecordingOfOneInstantPlaysWhenTheRunEnds) {
  const std::pair<const char*, std::vector<std::int32_t>> cases[] = {
      {"(1700000000.000000) can0 100#01\n", {0x100}},
      {"(5.000000) can0 100#01\n(5.000000) can1 200#02\n", {0x100, 0x200}},
  };
  for (const auto& [text, expected] : cases) {
    hs::SimulatedHost host;
    std::vector<std::int32_t> ids;
    host.bus().trace_sink = [&ids](const hs::TracedFrame& t) { ids.push_back(t.frame.id); };
    std::string error;
    ASSERT_TRUE(host.replay(write_test_file("instant.log", text), error)) << error;
    host.finish_replays();
    EXPECT_EQ(ids, expected) << text;
  }
}

// A long run's log: every line up to its limit, then the first half and the newest half.
TEST(KeptLog, KeepsTheFirstAndTheNewestLinesAndCountsTheRest) {
  const auto messages = [](const hs::KeptLog& log) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < log.size(); ++i) {
      kept.push_back(log[i].record.message);
    }
    return kept;
  };
  hs::KeptLog limited;
  hs::KeptLog whole;
  limited.set_limit(4);
  for (int i = 0; i < 10; ++i) {
    hs::TimedLog entry;
    entry.record.message = std::to_string(i);
    limited.add(entry);
    whole.add(entry);
  }
  EXPECT_EQ(messages(limited), (std::vector<std::string>{"0", "1", "8", "9"}));
  EXPECT_EQ(limited.head_size(), 2U);
  EXPECT_EQ(limited.left_out(), 6U);
  EXPECT_EQ(limited.back().record.message, "9");
  EXPECT_EQ(whole.size(), 10U);
  EXPECT_EQ(whole.left_out(), 0U);
}

}  // namespace
