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
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mp64 {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An exception that escaped one of the plug-in's abilities; what() is the whole line.
class AbilityError : public Error {
 public:
  AbilityError(const std::string& line, std::string ability)
      : Error(line), ability_(std::move(ability)) {}
  [[nodiscard]] const std::string& ability() const { return ability_; }

 private:
  std::string ability_;
};

// A classic CAN frame; the size of `data` (0 to 8) is its DLC unless `dlc` says otherwise.
struct Frame {
  std::uint32_t id = 0;
  bool extended = false;  // a 29-bit identifier
  std::vector<std::uint8_t> data;
  bool remote = false;  // a remote request frame
  // -1: the size of data; else the DLC field as sent, 0 to 15 (above 8 the frame
  // carries 8 bytes; below data's size the bytes past it are not shown).
  int dlc = -1;
  // The bus channel, 0 the first: a recording's can1 or ASC channel 2 is 1.
  std::uint8_t channel = 0;

  static Frame standard(std::uint32_t id, std::vector<std::uint8_t> data);
  static Frame extended_id(std::uint32_t id, std::vector<std::uint8_t> data);
  bool operator==(const Frame& other) const;  // the DLC as sent, `remote` and `channel` too
  bool operator!=(const Frame& other) const { return !(*this == other); }
};
// As candump writes it, "123#0102", "18DAF110#01" or "7DF#R", so a failed comparison reads well;
// " on channel N" after it where the channel is not 0.
std::ostream& operator<<(std::ostream& out, const Frame& frame);
// Bytes from hexadecimal digits, with blanks, ':' or ',' allowed between bytes
// ("31 32", "31:32", "3132"), as `call --hex` and serve's frames take them.
std::optional<std::vector<std::uint8_t>> hex_bytes(const std::string& text);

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

// A system variable's new value, whoever set it (the plug-in, or set()).
struct VariableChange {
  std::int64_t time_us = 0;
  std::string name;
  bool is_text = false;
  std::int32_t integer = 0;  // an integer variable's value
  std::string text;          // a text variable's value
};

// An argument of a custom function, by its parameter's type word: a number for
// u8 and s32; bytes, a text or null for pu8 and the frame records.
class Argument {
 public:
  Argument(std::int32_t number);  // NOLINT(google-explicit-constructor): call("Add", {1, 2})
  static Argument bytes(const std::vector<std::uint8_t>& bytes);
  static Argument text(const std::string& text);
  static Argument null();
  // One word as `host-simulator call` takes it: "7", "0x10", "--hex", "0102", ...
  static Argument word(const std::string& word);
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
  std::string json;    // what its --json writes
  std::string junit;   // what its --junit writes
};

struct ValidationSettings {
  std::uint64_t seed = 1;
  int iterations = 200;
  double timeout_seconds = 120;
  bool strict = false;  // a warning fails
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  // The host-simulator program that runs each check in a child process; empty:
  // the one named by MP64_HOST_SIMULATOR, or none (this process) without it.
  std::string runner;
  bool in_process = false;  // no child processes, whatever `runner` says
};

// What the plug-in registered, as the host found it (every plug-in's, in load order).
struct Abilities {
  struct Function {
    std::string name;
    std::string parameters;  // the registered list, as "pu8,s32"
    std::string plugin;      // whose, in a host of several (call it as "plugin:name")
  };
  std::vector<Function> functions;
  std::vector<std::string> shortcuts;         // keys, as "Ctrl+R"
  std::vector<std::int32_t> receive_ids;      // of the receive callbacks
  std::vector<std::int32_t> pretransmit_ids;  // of the pre-transmit callbacks
};

class Simulator {
 public:
  struct Options {
    // A host that accepts every entry and models nothing (no bus, no time, no
    // logs, no callbacks): what `host-simulator call` runs a custom function
    // against. Only call(), reading variables and the problems mean anything there.
    bool bare = false;
    // false: frames(), mark() and the logs stay empty and only the listeners
    // below see frames and log lines (a session that may run for ever).
    bool keep_history = true;
    // Each frame on the bus and each log line, as it happens.
    std::function<void(const BusFrame&)> on_frame;
    std::function<void(const LogLine&)> on_application_log;
    std::function<void(const LogLine&)> on_test_log;
    // Each change of a system variable, as it happens.
    std::function<void(const VariableChange&)> on_variable_change;
  };

  // Loads the plug-in, registers it and hands over the host's tables
  // (initialize_miniprogram).
  explicit Simulator(const std::string& plugin);
  Simulator(const std::string& plugin, Options options);
  // Several plug-ins in one host, loaded in this order as the host application
  // does: one bus, one set of system variables. Each frame reaches every
  // plug-in's receive callbacks for it, in load order; a frame sent passes every
  // pre-transmit callback for it in load order, each seeing the frame as the one
  // before left it; a shortcut reaches every plug-in that registered it; a custom
  // function is called by its name, or as "Plugin:Name" (the file's name without
  // extension) where two plug-ins offer it. Faults name "Plugin:ability".
  explicit Simulator(const std::vector<std::string>& plugins);
  Simulator(const std::vector<std::string>& plugins, Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // What the host found wrong in the registration (empty when all is well).
  [[nodiscard]] std::vector<std::string> registration_problems() const;
  // The session's one record of host problems, as every route words them:
  // calls of the host's entries it does not expect (unnamed slots, wrong
  // handles, null frames, calls from a thread the plug-in started) and values
  // that do not fit their signal. Each line once, in the order they first
  // came; past 100 different lines, one last line says how many more came.
  [[nodiscard]] std::vector<std::string> host_problems() const;
  // How often each line of host_problems() came, in its order (for the last
  // line, "... and N more", N), and all of them, repeats included.
  [[nodiscard]] std::vector<std::size_t> host_problem_counts() const;
  [[nodiscard]] std::size_t host_problem_total() const;
  [[nodiscard]] std::vector<std::string> variable_names() const;
  [[nodiscard]] std::int32_t integer(const std::string& variable) const;
  [[nodiscard]] std::string text(const std::string& variable) const;
  [[nodiscard]] bool is_text(const std::string& variable) const;  // else an integer variable
  [[nodiscard]] Abilities abilities() const;
  // Change a system variable; its change callbacks run.
  void set(const std::string& variable, std::int32_t value);
  void set(const std::string& variable, const std::string& value);
  void set(const std::string& variable, const char* value) { set(variable, std::string(value)); }

  void press(const std::string& keys);  // the shortcut callbacks of "Ctrl+R"
  std::int32_t call(const std::string& function, const std::vector<Argument>& arguments = {});
  void send(const Frame& frame);     // from the host side, through the pre-transmit callbacks
  void receive(const Frame& frame);  // from another node, to the receive callbacks
  void advance(std::int64_t milliseconds);  // then each plug-in's step function, once
  // Lets up to `microseconds` pass, asking `stop` after each frame; true when
  // it answered true (time then stands at that frame). When all of it passed,
  // each plug-in's step function is called once, as after `advance`.
  bool advance_until(std::int64_t microseconds, const std::function<bool()>& stop);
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
  // After record(), the page is of what ran since then, kept as it came and
  // bounded as a long run's page (so a host without history can write one too),
  // decoded with record()'s databases: give write_report none.
  void write_report(const std::string& path, const std::vector<std::string>& databases = {});
  // Keeps, from now on, what the report page shows; once per Simulator.
  void record(const std::vector<std::string>& databases = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The validation checks of `host-simulator validate`, each in a child process
// of the host-simulator program named in the settings or by the environment
// variable MP64_HOST_SIMULATOR (mp64_add_gtest sets it), or in this process without either.
Validation validate(const std::string& plugin, const ValidationSettings& settings = {});
// Plug-ins meant for one host: each alone first (its checks named
// "plugin/check", the plugin being its file's name without extension), then,
// when each loads, the check "plugins-together" of them loaded in this order.
Validation validate(const std::vector<std::string>& plugins,
                    const ValidationSettings& settings = {});

// The deadline of every call into a plug-in's abilities, in seconds: 10 unless
// set, 0 for none (while stepping through a plug-in in a debugger, say).
void set_call_timeout(double seconds);

// A file in the folder of the running program (where the build puts plug-ins and tests).
std::string beside_program(const std::string& file_name);
// The running program's own path.
std::string running_program();

// Throws Error ("cannot read 'x': no such file", "'x' is a directory") unless
// `path` is a regular file that opens for reading.
void check_readable_file(const std::string& path);
// The text of a file the user named (a scenario); Error in the same words.
std::string read_user_file(const std::string& path);

// ---- A scenario, as `host-simulator run` runs it

// Steps from one place: a scenario file's text (its relative replay files
// from `base_directory`) or single lines.
struct ScenarioSource {
  std::string text;
  std::string base_directory;  // empty: the folder the program runs in
};

struct ScenarioSettings {
  std::vector<ScenarioSource> sources;  // in order; lines are numbered on from one to the next
  std::string trace_file;  // every frame, written as the run goes: .asc ASC, .blf BLF, else candump
  // Refuse a replayed log that holds CAN FD or error frames (a strict run)
  // instead of skipping them and saying so.
  bool refuse_skipped_frames = false;
  std::optional<std::int64_t> trace_start_us;  // the trace's time of virtual 0 (default: now)
  std::string report_file;                     // the run's page, as write_report writes it
  std::vector<std::string> databases;          // that decode the page's frames
  // Any host problem fails the run, at the step it came in; without it a value
  // that does not fit its signal is a warning, and the other host problems fail.
  bool strict = false;
  std::string changes_file;  // the variables' changes, "SECONDS NAME VALUE" a line
};

struct StepResult {
  int line = 0;
  std::string text;
  bool failed = false;
  std::string message;  // why it failed (an expectation's text, a fault's line)
};

struct ScenarioRun {
  int status = 0;  // as `run` exits: 0 passed, 1 failed, 2 a mistake in the scenario or a file
  std::vector<StepResult> steps;
};

// Loads the plug-in on a host of its own and runs the steps on a simulated bus
// with the control unit, printing on tool_output() what `host-simulator run`
// prints (mistakes on standard error). A plug-in's crash, exit or hang ends
// the program as with a Simulator, after the trace file and the logs so far
// are written.
ScenarioRun run_scenario(const std::string& plugin, const ScenarioSettings& settings);
// The same with several plug-ins in one host, loaded in this order (see Simulator).
ScenarioRun run_scenario(const std::vector<std::string>& plugins, const ScenarioSettings& settings);

// ---- A plug-in file asked about itself, without starting it (`host-simulator info`)

// A text the plug-in passed; `null` when it passed no address.
struct PassedText {
  std::string text;
  bool null = false;
};

struct RegistrationCall {
  PassedText kind;  // "check_mp_internal", "var", "on_shortcut_callback", ...
  PassedText name;
  PassedText data;
  std::intptr_t value = 0;
};

struct Registration {
  std::int32_t result = 0;  // what retrieve_mp_abilities answered
  std::vector<RegistrationCall> calls;
};

// A function entry (function, group, number: its parameter count) or a
// parameter entry (function, parameter, type, number: its index).
struct DocumentationCall {
  bool is_function = false;
  PassedText function;
  PassedText group;
  PassedText parameter;
  PassedText type;
  std::int32_t number = 0;
};

// The plug-in loaded and nothing more; unloaded with this object. Each call
// runs its ability again; an escaped exception is an AbilityError.
class PluginFile {
 public:
  explicit PluginFile(const std::string& path);  // Error when it does not load
  ~PluginFile();
  PluginFile(const PluginFile&) = delete;
  PluginFile& operator=(const PluginFile&) = delete;

  Registration registration();                     // retrieve_mp_abilities
  std::vector<DocumentationCall> documentation();  // write_api_document_auto

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- A program of its own that hosts plug-ins (the host-simulator program)

enum class FatalKind { crashed, timed_out, exited, interrupted };

// How the plug-in ended the process; the texts live until it ends.
struct FatalEnd {
  FatalKind kind;
  const char* ability;  // the innermost ability running, or null
  const char* line;     // the line written on standard error, without the program's name
  int status;           // the process's exit status
};

// Makes this whole process a host of plug-ins: descriptor 1 becomes a pipe
// whose lines go to standard error as "host-simulator: the plug-in printed:
// ...", the program's own output goes to tool_output(); a crash, exit or signal
// ends the process with one line naming the ability and the step; each call
// has the deadline. `last_words` runs first, possibly in a signal handler: it
// must not allocate or lock. Once, before any Simulator; without it a
// Simulator reports only faults inside the plug-in and leaves the console.
void contain_faults(double call_timeout_seconds, void (*last_words)(const FatalEnd&) = nullptr);

// The program's own standard output (stdout until contain_faults).
std::FILE* tool_output();
int tool_output_fd();
// Passes on everything the plug-in printed so far (before a result line).
void finish_plugin_console();
// Writes all of `text` by plain system calls: what last words may use.
void write_all(int fd, const char* text, std::size_t n) noexcept;

// Names the user's step for the line of a fault inside it, as in "at request
// 3 (call)"; "" for none. Errors thrown from then on name it too.
void set_step(const std::string& where);

// The child side of a validation: one check, its result in `result_file`;
// answers the exit status. The runner named in ValidationSettings runs it.
int run_validation_check(const std::string& plugin, const std::string& check,
                         const ValidationSettings& settings, const std::string& result_file);
// The same for the check of plug-ins together.
int run_validation_set_check(const std::vector<std::string>& plugins,
                             const std::string& result_file);

struct CheckDescription {
  std::string name;
  std::string description;
};
// Every validation check, in the order they run.
std::vector<CheckDescription> validation_checks();

}  // namespace mp64
