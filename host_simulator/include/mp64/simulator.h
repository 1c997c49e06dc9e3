// The simulated host as a library, for a plug-in author's own tests (GoogleTest
// or any other): load a plug-in, drive it as the host application would, and
// read what happened, all in virtual time. It is the host-simulator tool's own
// host; every error is an mp64::Error with the tool's text.
//
//   #include <mp64/simulator.h>
//
//   TEST(Pulse, CountsFrames) {
//     mp64::Simulator host(mp64::beside_program("Pulse.mp64"));
//     host.receive(mp64::Frame::standard(0x123, {0x01}));
//     EXPECT_EQ(host.integer("Count"), 1);
//     host.send(mp64::Frame::standard(0x321, {0, 0, 0, 0, 0, 0, 0, 0}));
//     EXPECT_EQ(host.frames().back().frame.data[0], 1);
//   }
//
// A plug-in that lets an exception out of an ability makes the call throw
// mp64::Error naming the ability. A plug-in that crashes, calls exit() or
// abort(), or does not return from a call within its deadline (see
// set_call_timeout) ends the test program with one line on standard error
// naming the ability: validate() runs each check in a child process and
// reports such a fault instead. One Simulator at a time per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mp64 {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A classic CAN frame; the size of `data` (0 to 8) is its DLC.
struct Frame {
  std::uint32_t id = 0;
  bool extended = false;  // a 29-bit identifier
  std::vector<std::uint8_t> data;

  static Frame standard(std::uint32_t id, std::vector<std::uint8_t> data);
  static Frame extended_id(std::uint32_t id, std::vector<std::uint8_t> data);
  bool operator==(const Frame& other) const;
  bool operator!=(const Frame& other) const { return !(*this == other); }
};
// As candump writes it, "123#0102" or "18DAF110#01", so a failed comparison reads well.
std::ostream& operator<<(std::ostream& out, const Frame& frame);

struct BusFrame {
  std::int64_t time_us = 0;  // virtual time, microseconds since the start
  bool from_host = false;    // sent by the plug-in or by send(); otherwise by another node
  Frame frame;
};

struct LogLine {
  std::int64_t time_us = 0;
  std::string file;  // empty for lines without a source position
  std::string function;
  std::int32_t line = 0;
  std::int32_t level = 0;
  std::string message;
};

// An argument of a custom function, by its parameter's type word: a number for
// u8 and s32; bytes, a text or null for pu8 and the frame records.
class Argument {
 public:
  Argument(std::int32_t number);  // NOLINT(google-explicit-constructor): call("Add", {1, 2})
  static Argument bytes(const std::vector<std::uint8_t>& bytes);
  static Argument text(const std::string& text);
  static Argument null();
  [[nodiscard]] const std::vector<std::string>& words() const { return words_; }

 private:
  Argument() = default;
  std::vector<std::string> words_;  // as the tool's `call` takes it
};

struct CheckOutcome {
  std::string name;
  std::string status;  // "passed", "warning", "skipped", "failed" or "crashed"
  std::vector<std::string> details;
};

struct Validation {
  std::vector<CheckOutcome> checks;
  std::size_t passed = 0;  // warnings count as passed, crashes as failed
  std::size_t failed = 0;
  std::string report;  // the text `host-simulator validate` prints
};

struct ValidationSettings {
  std::uint64_t seed = 1;
  int iterations = 200;
  double timeout_seconds = 120;
  bool strict = false;  // a warning fails
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

class Simulator {
 public:
  // Loads the plug-in, registers it and hands over the host's tables
  // (initialize_miniprogram).
  explicit Simulator(const std::string& plugin);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // What the host found wrong in the registration (empty when all is well).
  [[nodiscard]] std::vector<std::string> registration_problems() const;
  // Calls of the host's entries it does not expect: unnamed slots, wrong
  // handles, null frames, calls from a thread the plug-in started.
  [[nodiscard]] std::vector<std::string> host_problems() const;
  [[nodiscard]] std::vector<std::string> variable_names() const;
  [[nodiscard]] std::int32_t integer(const std::string& variable) const;
  [[nodiscard]] std::string text(const std::string& variable) const;
  // Change a system variable; its change callbacks run.
  void set(const std::string& variable, std::int32_t value);
  void set(const std::string& variable, const std::string& value);
  void set(const std::string& variable, const char* value) { set(variable, std::string(value)); }

  void press(const std::string& keys);  // the shortcut callbacks of "Ctrl+R"
  std::int32_t call(const std::string& function, const std::vector<Argument>& arguments = {});
  void send(const Frame& frame);     // from the host side, through the pre-transmit callbacks
  void receive(const Frame& frame);  // from another node, to the receive callbacks
  void advance(std::int64_t milliseconds);
  void replay(const std::string& candump_log);  // frames from other nodes, from now on
  [[nodiscard]] std::int64_t now_us() const;

  // Every frame so far (replayed ones only reach the plug-in), and the logs.
  [[nodiscard]] std::vector<BusFrame> frames() const;
  // A point in the frames, to look at what came after it:
  //   const std::size_t before = host.mark();
  //   host.press("Ctrl+R");
  //   EXPECT_EQ(host.frames_since(before, 0x7C1).size(), 1U);
  [[nodiscard]] std::size_t mark() const;
  // The frames after `mark`: all of them, or those with identifier `id` (of either kind).
  [[nodiscard]] std::vector<BusFrame> frames_since(std::size_t mark) const;
  [[nodiscard]] std::vector<BusFrame> frames_since(std::size_t mark, std::uint32_t id) const;
  // The frames since the previous take_frames(): what Python's Host.frames() answers.
  [[nodiscard]] std::vector<BusFrame> take_frames();
  [[nodiscard]] std::vector<LogLine> application_log() const;
  [[nodiscard]] std::vector<LogLine> test_log() const;
  // How often the plug-in asked the host to end the run (a guarded callback that crashed).
  [[nodiscard]] int terminate_requests() const;

  // Writes what ran so far as one self-contained HTML page, as `host-simulator
  // run --report` does: the calls made (press, set, send, ...) as its steps,
  // every frame, decoded with the databases (exports of mp64-messages --json;
  // other formats are converted by running mp64-messages, not on Windows), the
  // logs, the variable changes and a plot per signal and integer variable.
  void write_report(const std::string& path, const std::vector<std::string>& databases = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The validation checks of `host-simulator validate`, each in a child process
// of the host-simulator program named by the environment variable
// MP64_HOST_SIMULATOR (mp64_add_gtest sets it), or in this process without it.
Validation validate(const std::string& plugin, const ValidationSettings& settings = {});

// The deadline of every call into a plug-in's abilities, in seconds: 10 unless
// set, 0 for none (while stepping through a plug-in in a debugger, say).
void set_call_timeout(double seconds);

// A file in the folder of the running program (where the build puts plug-ins and tests).
std::string beside_program(const std::string& file_name);

}  // namespace mp64
