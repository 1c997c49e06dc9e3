// Bad input of every kind is refused with a message, never a crash: plug-in
// files that are not a loadable library for this platform, call arguments
// that promise more bytes than they give, identifiers at their boundaries.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/protocol/export_table.h"
#include "host_simulator/protocol/plugin_file.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/validation/child_process.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty vector, because
// the stream iterator then reads nothing.
std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the string from the byte range so that zero bytes inside it are kept, then returns what
// write_test_file returns, which the cases below use as the file's path.
std::string write_file(const std::string& name, const std::vector<char>& bytes) {
  return write_test_file(name, std::string(bytes.begin(), bytes.end()));
}

#if defined(_WIN32)
// The first bytes of a library built for the platform this build does not load: an ELF header
// start on Windows and the "MZ" start of a PE file elsewhere. Each is paired with the text the
// checker must report and with this platform's tool name.
const std::vector<char> kOtherPlatform = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
const char* const kOtherPlatformText = "is a Linux plug-in";
const char* const kTool = "host-simulator.exe";
#else
const std::vector<char> kOtherPlatform = {'M', 'Z', 0, 0};
const char* const kOtherPlatformText = "is a Windows plug-in";
const char* const kTool = "host-simulator";
#endif

// Each unloadable path is tried three ways. check_plugin_file must refuse it and name the reason
// on one line. PluginLibrary::load must fail. Each of the info, call and run commands, run as a
// child process of the tool with a limit of 60, must end with exit code 1 and must not crash or
// time out.
TEST(BadInput, PluginFilesThatCannotLoadAreNamedByEveryCommand) {
  std::vector<char> crc = file_bytes(plugin_path("crc"));
  // The real plug-in must be longer than 3000 bytes, so the cut copy begins like a real plug-in
  // but ends early.
  ASSERT_GT(crc.size(), 3000U);
  crc.resize(3000);
  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {write_file("truncated.mp64", crc), "is truncated or damaged"},
      {write_file("empty.mp64", {}), "is empty"},
      {hs::executable_directory(), "is a directory"},
      {write_file("text.mp64", {'h', 'e', 'l', 'l', 'o', '\n'}), "neither an ELF nor a PE file"},
      {write_file("other_platform.mp64", kOtherPlatform), kOtherPlatformText},
      {hs::executable_directory() + "no_such.mp64", "no such file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(hs::check_plugin_file(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(hs::PluginLibrary::load(c.path, error)) << c.path;
    const std::vector<std::vector<std::string>> commands = {
        {"info", c.path},
        {"call", c.path, "CRC32", "--text", "abc"},
        {"run", c.path, "--step", "advance 1"}};
    for (const std::vector<std::string>& command : commands) {
      // The child's argv[0] is the tool's full path, followed by the command words.
      std::vector<std::string> argv = {hs::executable_directory() + kTool};
      argv.insert(argv.end(), command.begin(), command.end());
      const hs::ChildOutcome child = hs::run_child(argv, 60);
      EXPECT_TRUE(child.started && !child.crashed && !child.timed_out)
          << command[0] << " " << c.path;
      EXPECT_EQ(child.exit_code, 1) << command[0] << " " << c.path;
    }
  }
  std::string error;
  // The untouched plug-in still passes the check, so the refusals above come from the damaged
  // inputs and not from a checker that refuses everything.
  EXPECT_TRUE(hs::check_plugin_file(plugin_path("crc"), error)) << error;
}

// With a pu8 followed by an s32, the length may not exceed the bytes supplied. "abc" gives 3
// bytes, so a length of 3 or no length passes, while 4 or 99999 is refused. A null pointer passes
// only with a length of 0. "0x3" is read as 3 against the 2-byte hex buffer and refused.
TEST(BadInput, ACallLengthBeyondTheBufferIsRefused) {
  hs::CustomFunction crc;
  crc.name = "CRC32";
  crc.parameter_text = "pu8 data, s32 datalen";
  crc.parameters_known = true;
  crc.parameters = {{false, hs::ParameterType::pu8, "data"},
                    {false, hs::ParameterType::s32, "datalen"}};
  struct Case {
    std::vector<std::string> words;
    bool accepted;
  };
  const Case cases[] = {
      {{"--text", "abc", "99999"}, false},
      {{"--text", "abc", "4"}, false},
      {{"--text", "abc", "3"}, true},
      {{"--text", "abc"}, true},
      {{"--text", "abc", "-5"}, true},  // a negative length is the plug-in's to refuse
      {{"--null", "1"}, false},
      {{"--null", "0"}, true},
      {{"--hex", "0102", "2"}, true},
      {{"--hex", "0102", "0x3"}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto parsed = hs::parse_call_arguments(crc, c.words, error);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.words.back() << ": " << error;
    if (!c.accepted) {
      // Each refusal here must be for the length, not for a badly formed word.
      EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
    }
  }
}

// 7FF is the largest standard identifier. From 800 up to 1FFFFFFF a send step must carry the
// extended flag. 20000000 and negative identifiers are refused, in expect lines too.
TEST(BadInput, IdentifiersAtTheirBoundaries) {
  struct Case {
    const char* line;
    bool accepted;
    bool extended;
  };
  const Case cases[] = {
      {"send 7FF 00", true, false},
      {"send 800 00", true, true},
      {"send 1FFFFFFF 00", true, true},
      {"send 20000000 00", false, false},
      {"send -1 00", false, false},
      {"expect frame 7FF 00", true, false},
      {"expect frame 20000000 00", false, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto steps = hs::parse_scenario(c.line, error);
    ASSERT_EQ(steps.has_value(), c.accepted) << c.line << ": " << error;
    // Only send steps carry a frame whose flags can be checked.
    if (c.accepted && (*steps)[0].kind == hs::StepKind::send) {
      EXPECT_EQ(((*steps)[0].frame.frame_flags & _TCAN::kExtendedBit) != 0, c.extended) << c.line;
    }
  }
}

// The export-table reader on damaged files: an answer or an error, never a read outside them.
TEST(BadInput, TheExportReaderRefusesDamagedFiles) {
  // The healthy plug-in gives 4 export names. Every prefix of it, including cuts inside the first
  // 64 bytes, may fail or give at most those 4 names.
  const std::vector<char> whole = file_bytes(plugin_path("Sievant"));
  const std::vector<unsigned char> file(whole.begin(), whole.end());
  std::string error;
  const auto names = hs::export_names_of(file, error);
  ASSERT_TRUE(names) << error;
  EXPECT_EQ(names->size(), 4U);
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64},
        std::size_t{200}, file.size() / 2, file.size() - 1}) {
    const std::vector<unsigned char> part(file.begin(), file.begin() + static_cast<long>(cut));
    const auto read = hs::export_names_of(part, error);
    EXPECT_TRUE(!read || read->size() <= 4) << cut;
  }
  // "MZ" alone, and an ELF with its section table pointed far past the end.
  EXPECT_FALSE(hs::export_names_of({'M', 'Z'}, error));
  std::vector<unsigned char> elf(file.begin(), file.begin() + 64);
  // Sets the top byte of the 8-byte little-endian section-table offset at 0x28 in an ELF64 header,
  // so the offset points far beyond the 64 bytes kept.
  elf[0x28 + 7] = 0x7F;
  EXPECT_FALSE(hs::export_names_of(elf, error));
}

}  // namespace
