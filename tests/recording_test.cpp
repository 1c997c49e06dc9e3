// The recording formats from inside: candump channels, ASC lines, and BLF
// objects written out byte by byte from their layout (object headers of both
// versions, frames python-can does not write, containers an object runs
// across), what is skipped and counted, and a strict replay's refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host_simulator/bus/asc_reader.h"
#include "host_simulator/bus/blf_reader.h"
#include "host_simulator/bus/candump_reader.h"
#include "host_simulator/bus/recording_reader.h"
#include "host_simulator/bus/replay.h"
#include "host_simulator/bus/scenario.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

TEST(CandumpReader, TheInterfacesNumberIsTheFramesChannel) {
  struct Case {
    const char* line;
    bool accepted;
    int channel;
  };
  // The channel is the number after the interface name, from 0 to 255; "any" counts as 0, and a
  // number above 255 is refused with an error that says so.
  const Case cases[] = {
      {"(1700000000.000100) can0 7C9#101362F194313035", true, 0},  // read eight characters at once
      {"(1700000000.000100) can1 7C9#101362F194313035", true, 1},
      {"(1700000000.000100) vcan12 18DAF110#0102 T", true, 12},
      {"(1.5) slcan255 123#11", true, 255},  // read character by character
      {"(1.5) any 123#11", true, 0},
      {"(1700000000.000100) can256 7C9#10", false, 0},
      {"(1.5) can1000 123#11", false, 0},
  };
  for (const Case& c : cases) {
    // parse_candump_line reads one line, without its newline, between two pointers and fills the
    // time and the frame.
    hs::BusTime time = 0;
    _TCAN frame{};
    std::string error;
    const std::string line = c.line;
    ASSERT_EQ(hs::parse_candump_line(line.data(), line.data() + line.size(), time, frame, error),
              c.accepted)
        << c.line << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(frame.channel, c.channel) << c.line;
    } else {
      EXPECT_NE(error.find("above 255"), std::string::npos) << error;
    }
  }
}

TEST(AscReader, ReadsTheLinesPythonCanReadsAndNamesWhatIsWrong) {
  struct Case {
    const char* line;
    hs::AscLine kind;
    int channel;
    std::uint32_t id;
    bool extended;
    bool remote;
    int dlc;
    const char* data;  // hex, or part of the error
  };
  // Each case gives a line, the kind parse_asc_line should give it and, for frames, the fields.
  // ASC channels count from 1, so 1 reads as 0 and 256 as 255, while 0 and 257 are refused. A
  // remote frame with no length reads as DLC 0, and DLC F keeps 15 with eight data bytes.
  const Case cases[] = {
      {"   0.000100 1  7C9             Rx   d 8 10 13 62 F1 94 31 30 35", hs::AscLine::frame, 0,
       0x7C9, false, false, 8, "101362F194313035"},
      {"   1.500000 2  18DAF110x       Tx   d 2 01 02", hs::AscLine::frame, 1, 0x18DAF110, true,
       false, 2, "0102"},
      {"0.000300 256 123 Rx r 4", hs::AscLine::frame, 255, 0x123, false, true, 4, ""},
      {"0.000300 1 123 Rx r", hs::AscLine::frame, 0, 0x123, false, true, 0, ""},
      {"0.1 1 7FF Rx d F 01 02 03 04 05 06 07 08 Length = 0 BitCount = 0", hs::AscLine::frame, 0,
       0x7FF, false, false, 15, "0102030405060708"},
      {"0.1 1 1 Rx d 0", hs::AscLine::frame, 0, 1, false, false, 0, ""},
      {"   0.000400 1  ErrorFrame", hs::AscLine::error_frame, 0, 0, false, false, 0, ""},
      {"   0.000500 CANFD   1 Rx 123 1 0 a 10 01 02", hs::AscLine::fd_frame, 0, 0, false, false, 0,
       ""},
      {"   0.000000 Start of measurement", hs::AscLine::other, 0, 0, false, false, 0, ""},
      {"   1.6 1  Statistic: D 0 R 0", hs::AscLine::other, 0, 0, false, false, 0, ""},
      {"Begin Triggerblock Sun Dec 13 06:35:54.123 PM 2026", hs::AscLine::other, 0, 0, false, false,
       0, ""},
      {"End TriggerBlock", hs::AscLine::other, 0, 0, false, false, 0, ""},
      {"", hs::AscLine::other, 0, 0, false, false, 0, ""},
      {"0.1 0 123 Rx d 1 01", hs::AscLine::bad, 0, 0, false, false, 0, "channel 0"},
      {"0.1 257 123 Rx d 1 01", hs::AscLine::bad, 0, 0, false, false, 0, "channel 257"},
      {"0.1 1 800 Rx d 1 01", hs::AscLine::bad, 0, 0, false, false, 0, "'800' is not"},
      {"0.1 1 20000000x Rx d 1 01", hs::AscLine::bad, 0, 0, false, false, 0, "'20000000' is not"},
      {"0.1 1 123 Rx d 10 01", hs::AscLine::bad, 0, 0, false, false, 0, "length '10'"},
      {"0.1 1 123 Rx d 3 01 02", hs::AscLine::bad, 0, 0, false, false, 0, "the line has 2"},
      {"0.1 1 123 Rx d 2 01 1FF", hs::AscLine::bad, 0, 0, false, false, 0, "'1FF' is not"},
      {"0.1 1 123 Rx x 2 01 02", hs::AscLine::bad, 0, 0, false, false, 0, "d (a data frame)"},
      {"0.1 1 123 Rx d 1 0\x01", hs::AscLine::bad, 0, 0, false, false, 0, "control character"},
  };
  for (const Case& c : cases) {
    // A fresh AscState for each line, so every case is read in the starting base, in which ids
    // such as 7C9 read as hex.
    hs::AscState state;
    hs::BusTime time = 0;
    _TCAN frame{};
    std::string error;
    const std::string line = c.line;
    ASSERT_EQ(hs::parse_asc_line(line.data(), line.data() + line.size(), state, time, frame, error),
              c.kind)
        << c.line << ": " << error;
    if (c.kind == hs::AscLine::bad) {
      EXPECT_NE(error.find(c.data), std::string::npos) << c.line << ": " << error;
    }
    if (c.kind != hs::AscLine::frame) {
      continue;
    }
    EXPECT_EQ(frame.channel, c.channel) << c.line;
    EXPECT_EQ(static_cast<std::uint32_t>(frame.id), c.id) << c.line;
    // get_is_std and get_is_data answer the opposite of extended and remote, hence the negations.
    EXPECT_EQ(!frame.get_is_std(), c.extended) << c.line;
    EXPECT_EQ(!frame.get_is_data(), c.remote) << c.line;
    EXPECT_EQ(frame.dlc, c.dlc) << c.line;
    std::string data;
    // Data is compared only for data frames and for at most eight bytes, since a DLC above 8 still
    // carries eight.
    for (int i = 0; !c.remote && i < (c.dlc < 8 ? c.dlc : 8); ++i) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02X", frame.data[i]);
      data += byte;
    }
    EXPECT_EQ(data, c.data) << c.line;
  }
}

TEST(AscReader, TheBaseLineSetsHowNumbersAreRead) {
  // "base dec" makes the numbers decimal: 1993 is 0x7C9 and 241 is 0xF1. The date and other header
  // lines are not frames.
  const std::string path = write_test_file("decimal.asc",
                                           "date Sun Dec 13 06:35:54.123 PM 2026\n"
                                           "base dec  timestamps absolute\n"
                                           "no internal events logged\n"
                                           "   1.500000 1  1993            Rx   d 8 16 19 98 241 "
                                           "148 49 48 53\n"
                                           "   1.600000 1  ErrorFrame\n");
  hs::AscReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(path, error)) << error;
  hs::BusTime time = 0;
  _TCAN frame{};
  ASSERT_EQ(reader.next(time, frame, error), hs::RecordingReader::Result::frame) << error;
  // Times are in microseconds: 1.500000 s reads as 1500000.
  EXPECT_EQ(time, 1500000);
  EXPECT_EQ(frame.id, 0x7C9);
  EXPECT_EQ(frame.data[3], 0xF1);
  // The error frame is not returned as a frame; the read ends, and the frame is counted in
  // skipped().
  EXPECT_EQ(reader.next(time, frame, error), hs::RecordingReader::Result::end);
  EXPECT_EQ(reader.skipped().error, 1U);
  EXPECT_EQ(reader.skipped().text(), "1 error frame");
}

// ---- An ASC log parsed in stretches at once, against the reader line by line

struct AscRead {
  std::vector<std::pair<hs::BusTime, _TCAN>> frames;  // times from the earliest
  hs::SkippedFrames skipped;
  std::string error;
};

// Shifts every time so that the earliest frame sits at 0, which lets the line-by-line times be
// compared with the replay's traced times; an empty list stays as it is.
void from_earliest(AscRead& read) {
  hs::BusTime earliest = 0;
  for (std::size_t i = 0; i < read.frames.size(); ++i) {
    // The first frame seeds the minimum, and later frames can only lower it.
    earliest = i == 0 ? read.frames[i].first : std::min(earliest, read.frames[i].first);
  }
  for (auto& frame : read.frames) {
    frame.first -= earliest;
  }
}

// Reads the file with AscReader, one next() per frame, until the end or the first bad line.
AscRead read_line_by_line(const std::string& path) {
  AscRead read;
  hs::AscReader reader;
  EXPECT_TRUE(reader.open(path, read.error)) << read.error;
  hs::BusTime time = 0;
  _TCAN frame{};
  hs::RecordingReader::Result result = hs::RecordingReader::Result::frame;
  while ((result = reader.next(time, frame, read.error)) == hs::RecordingReader::Result::frame) {
    read.frames.emplace_back(time, frame);
  }
  if (result == hs::RecordingReader::Result::bad) {
    // On a bad line, the frames are dropped and the error gets the prefix a replay gives, so both
    // reads' errors compare as equal strings.
    read.error = "replay " + path + " (ASC), " + read.error;  // as a replay names it
    read.frames.clear();
  } else {
    // Reaching the end clears any text left in error, so a clean read has an empty error.
    read.error.clear();
  }
  read.skipped = reader.skipped();
  from_earliest(read);
  return read;
}

// Plays the same file through a Replay onto a CanBus and collects each frame the bus traces; if
// open fails, the error is kept and no frames are collected.
AscRead replay_in_stretches(const std::string& path) {
  AscRead read;
  hs::Replay replay;
  // cut_in_stretches makes the replay read the file in stretches, and that reading is what is
  // compared with the line-by-line read.
  replay.cut_in_stretches(1, 6);
  if (!replay.open(path, read.error)) {
    return read;
  }
  read.skipped = replay.skipped();
  hs::CanBus bus;
  bus.trace_sink = [&](const hs::TracedFrame& t) { read.frames.emplace_back(t.time, t.frame); };
  replay.start_at(0);
  bus.add_source(replay);
  // Ten simulated seconds cover the whole log: frame 299 is at 2 s plus 99 × 7000 µs, 2.693 s, and
  // every extra line comes earlier.
  bus.advance(10000 * hs::kMillisecond);
  // Every frame the replay counted must have reached the trace.
  EXPECT_EQ(read.frames.size(), replay.frames());
  return read;
}

// 300 frames on three channels, numbers in the base in force, with `extra`
// lines before the frames they are keyed by; "base dec" and "base hex" switch.
std::string asc_log(const std::vector<std::pair<int, std::string>>& extra, bool decimal = false) {
  std::string text = std::string("date Sun Dec 13 06:35:54.123 PM 2026\n") +
                     (decimal ? "base dec" : "base hex") +
                     "  timestamps absolute\r\ninternal events logged\n"
                     "Begin Triggerblock Sun Dec 13 06:35:54.123 PM 2026\n"
                     "   0.000000 Start of measurement\n";
  char line[160];
  for (int i = 0; i < 300; ++i) {
    for (const auto& [at, what] : extra) {
      if (at == i) {
        text += what + "\n";
        // An extra "base dec" or "base hex" switches how the later frames are printed, the same
        // switch the reader must make; any other extra leaves the base alone.
        decimal = what == "base dec" ? true : what == "base hex" ? false : decimal;
      }
    }
    // Frame i gets id (i·7 + 0x100) mod 0x800, time i/100 s plus (i mod 100)·7000 µs, ASC channel
    // i mod 3 + 1, and data i mod 256, 255 − i mod 256 and 16; every fortieth line ends in CRLF.
    // Frame 150, for example, gets id 0x51A, time 1.350000 and channel 1.
    const int id = (i * 7 + 0x100) % 0x800;
    std::snprintf(line, sizeof line,
                  decimal ? "   %d.%06d %d  %d  Rx   d 3 %d %d %d%s"
                          : "   %d.%06d %d  %X  Rx   d 3 %X %X %X%s",
                  i / 100, i % 100 * 7000, i % 3 + 1, id, i % 256, 255 - i % 256, 16,
                  i % 40 == 0 ? "\r\n" : "\n");
    text += line;
  }
  return text + "End TriggerBlock\n";
}

TEST(Replay, AnAscLogInStretchesReadsAsLineByLine) {
  const std::string long_comment(std::size_t{3} << 19, 'x');  // 1.5 MiB: two lines to a reader
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> extra;
    bool decimal;
    std::size_t fd;
    std::size_t errors;
    long bad_line;  // 0: none
  };
  const Case cases[] = {
      {"plain", {{77, ""}, {78, "  "}}, false, 0, 0, 0},
      {"base dec later", {{150, "base dec"}}, false, 0, 0, 0},
      {"base dec, then hex", {{100, "base dec"}, {240, "base hex"}}, false, 0, 0, 0},
      {"dec header, hex later", {{200, "base hex"}}, true, 0, 0, 0},
      {"fd and error frames",
       {{20, "   0.190000 CANFD   1 Rx 123 1 0 a 10 01 02"},
        {120, "   1.190000 CANFD   2 Rx 123 1 0 a 10 01 02"},
        {130, "   1.290000 1  ErrorFrame"},
        {220, "   2.190000 CANFD   1 Rx 123 1 0 a 10 01 02"},
        {290, "   2.890000 2  ErrorFrame"}},
       false,
       3,
       2,
       0},
      {"bad lines",
       {{210, "   2.1 1  800  Rx   d 1 01"}, {280, "   2.8 1  ZZ  Rx   d 1 01"}},
       false,
       0,
       0,
       5 + 210 + 1},
      {"bad after a long line",
       {{30, long_comment}, {210, "   2.1 1  123  Rx   d 1 1FF"}},
       false,
       0,
       0,
       5 + 210 + 2 + 1},
      {"bad in the base before",
       {{100, "base dec"}, {200, "   2.1 1  7FF  Rx   d 1 01"}},
       false,
       0,
       0,
       5 + 200 + 1 + 1},
  };
  for (const Case& c : cases) {
    const std::string path = write_test_file("stretches.asc", asc_log(c.extra, c.decimal));
    const AscRead serial = read_line_by_line(path);
    const AscRead stretched = replay_in_stretches(path);
    // For a bad file, both reads must stop with the same error, naming the same line.
    if (c.bad_line != 0) {
      EXPECT_NE(serial.error.find(", line " + std::to_string(c.bad_line) + ": "), std::string::npos)
          << c.name << ": " << serial.error;
      EXPECT_EQ(stretched.error, serial.error) << c.name;
      continue;
    }
    ASSERT_EQ(stretched.error, "") << c.name;
    EXPECT_EQ(serial.frames.size(), 300U) << c.name;
    // CANFD lines and ErrorFrames are counted as skipped, and none of them takes the place of any
    // of the 300 frames.
    EXPECT_EQ(serial.skipped.fd, c.fd) << c.name;
    EXPECT_EQ(serial.skipped.error, c.errors) << c.name;
    EXPECT_EQ(stretched.skipped.fd, c.fd) << c.name;
    EXPECT_EQ(stretched.skipped.error, c.errors) << c.name;
    ASSERT_EQ(stretched.frames.size(), serial.frames.size()) << c.name;
    // Frame by frame, the two reads must agree in time, id, channel, DLC, flags and all eight data
    // bytes, and must match what asc_log wrote.
    for (std::size_t i = 0; i < serial.frames.size(); ++i) {
      const _TCAN& a = serial.frames[i].second;
      const _TCAN& b = stretched.frames[i].second;
      ASSERT_EQ(stretched.frames[i].first, serial.frames[i].first) << c.name << " frame " << i;
      ASSERT_TRUE(a.id == b.id && a.channel == b.channel && a.dlc == b.dlc &&
                  a.frame_flags == b.frame_flags && std::memcmp(a.data, b.data, 8) == 0)
          << c.name << " frame " << i;
      EXPECT_EQ(a.id, (static_cast<int>(i) * 7 + 0x100) % 0x800) << c.name << " frame " << i;
      // ASC channel i mod 3 + 1 reads as _TCAN channel i mod 3.
      EXPECT_EQ(a.channel, static_cast<int>(i % 3)) << c.name << " frame " << i;
      EXPECT_EQ(a.data[2], 16) << c.name << " frame " << i;
    }
  }
}

// ---- BLF, byte by byte

std::string bytes(std::initializer_list<int> values) {
  // Turns each value into one byte, so the objects below can be spelled out byte by byte.
  std::string text;
  for (const int v : values) {
    text += static_cast<char>(v);
  }
  return text;
}

// python-can's file header: "LOGG", its size 144, the rest zero here.
std::string file_header() { return "LOGG" + bytes({144, 0, 0, 0}) + std::string(136, '\0'); }

// A container that stores `data` as it is (method 0).
std::string stored_container(const std::string& data) {
  // The object size is the 16-byte object header, then 16 bytes of method, uncompressed size and a
  // reserved field, then the data. Only the two low bytes of each size are written, so the data
  // must stay under 65504 bytes.
  const auto size = static_cast<unsigned>(32 + data.size());
  return "LOBJ" + bytes({16, 0, 1, 0}) +  // header size, version
         bytes({static_cast<int>(size & 0xFF), static_cast<int>(size >> 8), 0, 0}) +  // object size
         bytes({10, 0, 0, 0}) +             // LOG_CONTAINER
         bytes({0, 0, 0, 0, 0, 0, 0, 0}) +  // method 0
         bytes({static_cast<int>(data.size() & 0xFF), static_cast<int>(data.size() >> 8), 0, 0}) +
         bytes({0, 0, 0, 0}) + data;
}

// CAN_MESSAGE2, header version 2 (24 bytes), timestamp in units of 10 µs: channel 3,
// sent (Tx), extended 18DAF110, DLC 9, eight bytes, then frame length and bit count.
const std::string kCanMessage2 =
    "LOBJ" + bytes({40, 0, 2, 0}) + bytes({64, 0, 0, 0}) + bytes({86, 0, 0, 0}) +
    bytes({1, 0, 0, 0, 0, 0, 0, 0}) +                           // flags: 10 µs; status, version
    bytes({0x39, 0x30, 0, 0, 0, 0, 0, 0}) +                     // 12345 x 10 µs
    bytes({0, 0, 0, 0, 0, 0, 0, 0}) +                           // original timestamp
    bytes({3, 0, 0x01, 9}) + bytes({0x10, 0xF1, 0xDA, 0x98}) +  // channel, Tx, DLC; id | 0x80000000
    bytes({1, 2, 3, 4, 5, 6, 7, 8}) + bytes({0, 0, 0, 0, 0, 0, 0, 0});
// CAN_FD_MESSAGE_64, version 1 (16 bytes), in nanoseconds: a classic remote frame on
// channel 2, standard 123, DLC 4, none valid; the FD flag (0x1000) clear.
const std::string kClassicInFd64 =
    "LOBJ" + bytes({32, 0, 1, 0}) + bytes({72, 0, 0, 0}) + bytes({101, 0, 0, 0}) +
    bytes({2, 0, 0, 0, 0, 0, 0, 0}) + bytes({0x40, 0x42, 0x0F, 0, 0, 0, 0, 0}) +  // 1,000,000 ns
    bytes({2, 4, 0, 0}) + bytes({0x23, 0x01, 0, 0}) +         // channel, DLC, valid; id
    bytes({0, 0, 0, 0}) + bytes({0x10, 0, 0, 0}) +            // length; flags: remote
    std::string(16, '\0') + bytes({0, 0, 0, 0, 0, 0, 0, 0});  // ... direction 0: Rx
// The same object with the FD flag: an FD frame, skipped.
const std::string kFdInFd64 = [] {
  std::string object = kClassicInFd64;
  // The flags start 12 bytes into the body, after 32 bytes of header and timestamps; byte 45 is
  // the flags' second byte, so 0x10 there turns 0x0010 into 0x1010.
  object[32 + 12 + 1] = 0x10;  // flags 0x1010
  return object;
}();
// CAN_ERROR_EXT, version 1, 32 bytes of its own: counted, not played.
const std::string kErrorExt = "LOBJ" + bytes({32, 0, 1, 0}) + bytes({64, 0, 0, 0}) +
                              bytes({73, 0, 0, 0}) + std::string(16, '\0') + bytes({1, 0}) +
                              std::string(30, '\0');
// A global marker (type 96): passed over.
const std::string kMarker = "LOBJ" + bytes({32, 0, 1, 0}) + bytes({40, 0, 0, 0}) +
                            bytes({96, 0, 0, 0}) + std::string(24, '\0');

// What a BlfReader read leaves: the frames in order with their times, the skipped counts, and an
// error only if the read stopped short.
struct Read {
  std::vector<std::pair<hs::BusTime, _TCAN>> frames;
  hs::SkippedFrames skipped;
  std::string error;
};

// Writes `content` beside the test programs as `name` and reads it to its end or to the first
// error; if opening fails, only the error is set.
Read read_blf(const std::string& name, const std::string& content) {
  Read read;
  hs::BlfReader reader;
  if (!reader.open(write_test_file(name, content), read.error)) {
    return read;
  }
  hs::BusTime time = 0;
  _TCAN frame{};
  hs::RecordingReader::Result result;
  while ((result = reader.next(time, frame, read.error)) == hs::RecordingReader::Result::frame) {
    read.frames.emplace_back(time, frame);
  }
  read.skipped = reader.skipped();
  if (result == hs::RecordingReader::Result::end) {
    read.error.clear();
  }
  return read;
}

TEST(BlfReader, ReadsObjectsPythonCanDoesNotWriteAndRunsAcrossContainers) {
  // Of the five objects, only CAN_MESSAGE2 and the classic frame in CAN_FD_MESSAGE_64 become
  // frames; the marker is passed over, and the FD frame and the error object are only counted.
  const std::string objects = kCanMessage2 + kMarker + kFdInFd64 + kErrorExt + kClassicInFd64;
  // The objects cut at byte 50 and 200: the first and the third run on into the next container.
  const std::string file = file_header() + stored_container(objects.substr(0, 50)) +
                           stored_container(objects.substr(50, 150)) +
                           stored_container(objects.substr(200));
  const Read read = read_blf("by-hand.blf", file);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.frames.size(), 2U);
  const auto& [time2, message2] = read.frames[0];
  // 12345 units of 10 µs are 123450 µs.
  EXPECT_EQ(time2, 123450);
  // BLF channels count from 1, so channel 3 reads as 2.
  EXPECT_EQ(message2.channel, 2);  // BLF channel 3
  EXPECT_EQ(static_cast<std::uint32_t>(message2.id), 0x18DAF110U);
  EXPECT_FALSE(message2.get_is_std());
  EXPECT_TRUE(message2.get_is_data());
  EXPECT_FALSE(message2.get_is_tx());  // replayed frames come from other nodes
  // The DLC keeps the 9 that was written, though it is above eight.
  EXPECT_EQ(message2.dlc, 9);
  EXPECT_EQ(message2.data[0], 1);
  EXPECT_EQ(message2.data[7], 8);
  const auto& [time64, remote] = read.frames[1];
  // 1,000,000 ns are 1000 µs.
  EXPECT_EQ(time64, 1000);
  EXPECT_EQ(remote.channel, 1);
  EXPECT_EQ(remote.id, 0x123);
  EXPECT_TRUE(remote.get_is_std());
  EXPECT_FALSE(remote.get_is_data());
  EXPECT_EQ(remote.dlc, 4);
  EXPECT_EQ(read.skipped.fd, 1U);
  EXPECT_EQ(read.skipped.error, 1U);
  EXPECT_EQ(read.skipped.text(), "1 CAN FD frame and 1 error frame");
}

TEST(BlfReader, NamesTheObjectThatIsWrong) {
  // Each case spoils one thing, and the error must name the object by its place: its count within
  // its container and the container's byte offset, 144 being right after the file header.
  std::string no_signature = kCanMessage2;
  no_signature[0] = 'X';
  std::string too_short = kMarker;
  too_short[8] = 8;  // an object smaller than its own header
  std::string channel0 = kCanMessage2;
  // Byte 40 of CAN_MESSAGE2 is its channel, after the 16-byte header and 24 bytes of flags and
  // timestamps; channel 0 must be refused and named.
  channel0[40] = 0;
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {"LOGX" + file_header().substr(4), "no \"LOGG\" signature"},
      {file_header().substr(0, 100), "the file header: the file ends inside it (144 bytes)"},
      {file_header() + stored_container(kMarker + no_signature),
       "object 2 (in the container at byte 144): no \"LOBJ\""},
      {file_header() + stored_container(too_short),
       "object 1 (in the container at byte 144): its size, 8"},
      {file_header() + stored_container(kMarker + channel0),
       "object 2 (in the container at byte 144), CAN_MESSAGE2: channel 0"},
      {file_header() + stored_container(kCanMessage2.substr(0, 60)),
       "object 1 (in the container at byte 144): the file ends inside it"},
      {file_header() + "LOBX" + std::string(12, '\0'), "the object at byte 144: no \"LOBJ\""},
  };
  for (const auto& c : cases) {
    const Read read = read_blf("wrong.blf", c.file);
    EXPECT_NE(read.error.find(c.says), std::string::npos) << read.error;
  }
}

TEST(Replay, AStrictReplayRefusesFramesTheBusCannotCarry) {
  const std::string path = write_test_file(
      "fd.blf", file_header() + stored_container(kCanMessage2 + kFdInFd64 + kErrorExt));
  // By default, open skips and counts what the classic bus cannot carry, and frames() counts only
  // what will play.
  hs::Replay lenient;
  std::string error;
  ASSERT_TRUE(lenient.open(path, error)) << error;
  EXPECT_EQ(lenient.format(), hs::RecordingFormat::blf);
  EXPECT_EQ(lenient.frames(), 1U);
  EXPECT_EQ(lenient.skipped().text(), "1 CAN FD frame and 1 error frame");
  hs::Replay strict;
  // The third argument asks for a strict open, which fails and names the skipped counts instead.
  EXPECT_FALSE(strict.open(path, error, true));
  EXPECT_NE(error.find("(BLF): 1 CAN FD frame and 1 error frame, which the simulated classic CAN "
                       "bus cannot carry"),
            std::string::npos)
      << error;
}

TEST(Recording, TheFormatIsRecognisedByContent) {
  // The format comes from the first bytes. The LOGG signature means BLF. ASC is recognised past a
  // byte-order mark, blank lines and capitals ("Base"), and by date, comment or Triggerblock
  // lines. Anything else, even nothing, falls back to candump.
  const struct {
    std::string head;
    hs::RecordingFormat format;
  } cases[] = {
      {"LOGG\x90", hs::RecordingFormat::blf},
      {"date Sun Dec 13 06:35:54.123 PM 2026\n", hs::RecordingFormat::asc},
      {"\xEF\xBB\xBF\r\n  Base hex  timestamps absolute", hs::RecordingFormat::asc},
      {"// a comment\n", hs::RecordingFormat::asc},
      {"Begin Triggerblock\n", hs::RecordingFormat::asc},
      {"(1.0) can0 123#11\n", hs::RecordingFormat::candump},
      {"", hs::RecordingFormat::candump},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hs::recognise_recording(c.head.data(), c.head.size()), c.format) << c.head;
  }
  // The extension is matched without regard to case, and a name that is only "asc" has no
  // extension, so it counts as candump.
  EXPECT_EQ(hs::format_by_extension("run/trace.BLF"), hs::RecordingFormat::blf);
  EXPECT_EQ(hs::format_by_extension("trace.asc"), hs::RecordingFormat::asc);
  EXPECT_EQ(hs::format_by_extension("trace.log"), hs::RecordingFormat::candump);
  EXPECT_EQ(hs::format_by_extension("asc"), hs::RecordingFormat::candump);
}

TEST(Scenario, AFramesStepNamesItsChannel) {
  std::string error;
  auto receive = hs::parse_step("receive 123 11 22 on channel 2", 1, error);
  ASSERT_TRUE(receive) << error;
  EXPECT_EQ(receive->frame.channel, 2);
  EXPECT_EQ(receive->frame.dlc, 2);
  auto send = hs::parse_step("send 123 11", 1, error);
  ASSERT_TRUE(send) << error;
  // A step that names no channel uses channel 0.
  EXPECT_EQ(send->frame.channel, 0);
  auto expect = hs::parse_step("expect frame 123 11 on channel 3 within 5", 1, error);
  ASSERT_TRUE(expect) << error;
  EXPECT_EQ(expect->expected.channel, 3);
  EXPECT_EQ(expect->within_ms, 5);
  EXPECT_EQ(expect->expected.text(), "123 [11] on channel 3");
  auto count = hs::parse_step("expect frames 123 2 on channel 1", 1, error);
  ASSERT_TRUE(count) << error;
  EXPECT_EQ(count->expected.channel, 1);
  _TCAN frame{};
  frame.init_w_std_id(0x123, 1);
  frame.data[0] = 0x11;
  // An expectation with a channel matches only frames on that channel: the same id and data on
  // channel 0 do not match channel 3.
  EXPECT_FALSE(expect->expected.matches(frame));
  frame.channel = 3;
  EXPECT_TRUE(expect->expected.matches(frame));
  // Channels above 255 are refused, and so is "on channel" with no number after it.
  EXPECT_FALSE(hs::parse_step("send 123 11 on channel 256", 1, error));
  EXPECT_NE(error.find("from 0 to 255, got '256'"), std::string::npos) << error;
  EXPECT_FALSE(hs::parse_step("send 123 11 on channel", 1, error));
}

}  // namespace
