/*
 * Validates a plug-in in one pass over a single loaded copy of it. Validator loads the library,
 * registers it once with run_registration and keeps that run as first_, and later checks reuse it
 * together with the description read from its transcript. run() calls the checks in a fixed order:
 * initialize needs the registered "addr_conf", documentation and custom-function calls need
 * description_, and the last text check must follow every other export. Each check appends a
 * CheckResult to report_ through begin() and turns it failed through fail(). validate_plugin
 * returns the finished report, whose passed() and failed() count the results.
 */
#include "host_simulator/conformance.h"

#include <cstring>
#include <random>

#include "host_simulator/custom_call.h"
#include "host_simulator/host_tables.h"
#include "host_simulator/plugin_library.h"
#include "host_simulator/registration.h"
#include "host_simulator/transcript.h"
#include "host_simulator/variables.h"

namespace host_simulator {
namespace {

// Prints the value as unsigned hex through unsigned long long, so a negative value shows in two's
// complement, e.g. -1 as 0xffffffffffffffff with a 64-bit unsigned long long; 32 bytes hold the
// longest such text.
std::string hex(std::intptr_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// Two runs match only with the same result, the same number of calls and, call by call, equal
// copies of kind, name, data and extra and an equal value; difference then describes the first
// mismatch, with calls numbered from 1.
bool same_transcript(const RegistrationRun& a, const RegistrationRun& b, std::string& difference) {
  // Unequal counts or results are reported before any call is compared, because the index loop
  // below needs both runs to have the same length.
  if (a.result != b.result || a.calls.size() != b.calls.size()) {
    difference = "first run: " + std::to_string(a.calls.size()) + " calls, result " +
                 std::to_string(a.result) + "; second run: " + std::to_string(b.calls.size()) +
                 " calls, result " + std::to_string(b.result);
    return false;
  }
  for (std::size_t i = 0; i < a.calls.size(); ++i) {
    const RegistrationCall& x = a.calls[i];
    const RegistrationCall& y = b.calls[i];
    if (x.kind.copy != y.kind.copy || x.name.copy != y.name.copy || x.data.copy != y.data.copy ||
        x.value != y.value || x.extra.copy != y.extra.copy) {
      difference = "call " + std::to_string(i + 1) + " differs: " + x.name.shown() + " " +
                   x.data.shown() + " " + hex(x.value) + " then " + y.name.shown() + " " +
                   y.data.shown() + " " + hex(y.value);
      return false;
    }
  }
  return true;
}

// Runs the conformance checks against one loaded plug-in, sharing the first registration run and
// the description read from it between the checks.
class Validator {
 public:
  // The seed makes every random buffer and length repeat from run to run; run() begins 12 checks,
  // well within the 32 reserved.
  Validator(const std::string& path, std::uint64_t seed) : path_(path), random_(seed) {
    report_.checks.reserve(32);  // checks hold references to their entry while they run
  }

  // Returns early with only the load check when the library does not load; otherwise every check
  // runs, and the report ends with host-entries, whose problems come from the tables used by all
  // the exports.
  ConformanceReport run() {
    std::string error;
    library_ = PluginLibrary::load(path_, error);
    CheckResult& load = begin("load", "the file loads and exports the four entry points by name");
    if (!library_) {
      fail(load, error);
      return std::move(report_);
    }
    const PluginExports& plugin = library_->exports();
    HostTables tables(services_);
    VariableStore variables;

    // Kept as first_ so the refusal, repeat and text checks compare against this run rather than
    // registering again for their reference.
    first_ = run_registration(plugin);
    // Must run before the checks below it: it fills description_, which the initialize,
    // documentation and custom-function checks read.
    check_transcript();
    check_refusals(plugin);
    check_repeat(plugin);
    check_texts("text-lifetime", "registration texts are unchanged after the call returns");
    check_finalize("finalize-before-initialize",
                   "finalize_miniprogram answers 0 before initialize_miniprogram", plugin);
    // The block handed over comes from tables, which route the plug-in's host calls to services_;
    // the problems the tables collect are read at the end of run().
    check_initialize(plugin, tables);
    check_finalize("finalize-after-initialize",
                   "finalize_miniprogram answers 0 after initialize_miniprogram", plugin);
    check_documentation(plugin);
    // Each variable ability is bound before any custom function is called.
    for (const VariableAbility& v : description_.variables) {
      variables.bind(v);
    }
    check_custom_functions();
    // Repeats the text check after every other export has run, against the same first_ copies.
    check_texts("text-lifetime-after-use",
                "registration texts are unchanged after the other exports have run");
    CheckResult& host =
        begin("host-entries", "the plug-in called only named host entries, with their handles");
    for (const std::string& p : tables.problems()) {
      fail(host, p);
    }
    return std::move(report_);
  }

 private:
  // Every check starts as passed with no details; fail() is the only way it turns failed.
  CheckResult& begin(const char* name, const char* description) {
    report_.checks.push_back({name, description, true, {}});
    return report_.checks.back();
  }
  // A check may collect several details; passed stays false once any detail is added.
  static void fail(CheckResult& check, const std::string& detail) {
    check.passed = false;
    check.details.push_back(detail);
  }

  void check_transcript() {
    CheckResult& check =
        begin("registration-transcript",
              "registration sends the preamble, sizes, start mode, table address, step function "
              "and abilities in the host's formats and order");
    // read_transcript both parses the run into a description and lists its problems; the
    // description is kept even when problems are found.
    TranscriptReading reading = read_transcript(first_);
    description_ = std::move(reading.description);
    for (const std::string& p : reading.problems) {
      fail(check, p);
    }
  }

  void check_refusals(const PluginExports& plugin) {
    CheckResult& check = begin("refusal-at-each-call",
                               "a refusal at call k ends registration after exactly k calls "
                               "with the result -1");
    // k is the 0-based index of the refused call, so refusing call k+1 must leave k+1 calls: with
    // k = 0 the host refuses the first call and expects 1 call and the result -1.
    for (std::size_t k = 0; k < first_.calls.size(); ++k) {
      const RegistrationRun run = run_registration(plugin, k);
      if (run.calls.size() != k + 1 || run.result != -1) {
        fail(check, "refusing call " + std::to_string(k + 1) + " gave " +
                        std::to_string(run.calls.size()) + " calls and result " +
                        std::to_string(run.result));
      }
    }
  }

  void check_repeat(const PluginExports& plugin) {
    CheckResult& check =
        begin("repeat-registration", "a second registration sends the same transcript");
    std::string difference;
    // A fresh registration is compared with first_; the first mismatch in result, count or any
    // call field becomes the detail.
    if (!same_transcript(first_, run_registration(plugin), difference)) {
      fail(check, difference);
    }
  }

  void check_texts(const char* name, const char* description) {
    CheckResult& check = begin(name, description);
    // Each text of first_ that changed becomes one detail.
    for (const std::string& changed : changed_texts(first_)) {
      fail(check, changed);
    }
  }

  void check_finalize(const char* name, const char* description, const PluginExports& plugin) {
    CheckResult& check = begin(name, description);
    // Any nonzero answer fails, and the answer itself is the detail.
    const std::int32_t result = plugin.finalize_miniprogram();
    if (result != 0) {
      fail(check, "finalize_miniprogram answered " + std::to_string(result));
    }
  }

  void check_initialize(const PluginExports& plugin, const HostTables& tables) {
    CheckResult& check =
        begin("initialize-copies-tables",
              "initialize_miniprogram answers 0 and the memory at \"addr_conf\" then holds the "
              "24744-byte table block");
    // The answer is checked first and the copy after it, so a nonzero answer and a wrong copy can
    // both be reported.
    const std::int32_t result = plugin.initialize_miniprogram(tables.block());
    if (result != 0) {
      fail(check, "initialize_miniprogram answered " + std::to_string(result));
    }
    // An address of 0 means registration sent none, leaving nothing to compare; otherwise
    // kTableBlockSize bytes at the plug-in's address are compared with the block handed in.
    if (description_.addr_conf == 0) {
      fail(check, "no \"addr_conf\" address registered");
    } else if (std::memcmp(reinterpret_cast<const void*>(description_.addr_conf), tables.block(),
                           kTableBlockSize) != 0) {
      fail(check, "the memory at \"addr_conf\" differs from the block handed over");
    }
  }

  void check_documentation(const PluginExports& plugin) {
    CheckResult& check = begin("documentation",
                               "documentation calls describe registered custom functions, each "
                               "function entry followed by its parameter entries");
    // The calls are read as a sequence: a function entry opens a function whose number is its
    // parameter count, and the parameter entries after it must carry the indices 0, 1, 2 and so
    // on, in order.
    const std::vector<DocumentationCall> calls = run_documentation(plugin);
    // current, expected_index and expected_count describe the open function; a function with a
    // count of 2 closes cleanly only after indices 0 and 1 have been seen.
    const CustomFunction* current = nullptr;
    std::int32_t expected_index = 0;
    std::int32_t expected_count = 0;
    for (const DocumentationCall& c : calls) {
      for (const PassedText* t : {&c.function, &c.group, &c.text1, &c.text2, &c.text3}) {
        // Function entries may leave text3 null and parameter entries may leave group null; any
        // other null text fails.
        if (t->is_null() && (c.is_function ? t != &c.text3 : t != &c.group)) {
          fail(check, "null text in the documentation of " + c.function.shown());
        }
      }
      if (!c.host_passed_back) {
        fail(check, "AHost not passed back in the documentation of " + c.function.shown());
      }
      if (c.is_function) {
        // A new function entry closes the previous one: e.g. 1 of 2 parameters documented fails
        // here.
        if (current != nullptr && expected_index != expected_count) {
          fail(check, "\"" + current->name + "\" documents " + std::to_string(expected_index) +
                          " of " + std::to_string(expected_count) + " parameters");
        }
        // An unknown name leaves current null, so the parameter entries that follow it then fail
        // as outside their function entry.
        current = description_.find_custom(c.function.copy);
        expected_index = 0;
        expected_count = c.number;
        if (current == nullptr) {
          fail(check, "documents " + c.function.shown() + ", which is not a custom function");
        } else if (current->parameters_known &&
                   static_cast<std::size_t>(c.number) != current->parameters.size()) {
          fail(check, c.function.shown() + " documented with " + std::to_string(c.number) +
                          " parameters, registered with " +
                          std::to_string(current->parameters.size()));
        }
        continue;
      }
      // A parameter entry must name the function that is open.
      if (current == nullptr || c.function.copy != current->name) {
        fail(check, "parameter entry for " + c.function.shown() + " outside its function entry");
        continue;
      }
      // expected_index advances on every accepted entry, also after a wrong index, so one bad
      // index is reported once and later entries are compared by position.
      if (c.number != expected_index) {
        fail(check, "parameter index " + std::to_string(c.number) + " of \"" + current->name +
                        "\", expected " + std::to_string(expected_index));
      }
      // text2 holds the type word and text1 the parameter name; they are compared with the
      // registered list only while the position lies within it.
      if (!parse_type_word(c.text2.copy)) {
        fail(check, "unknown type word " + c.text2.shown() + " for \"" + current->name + "\"");
      } else if (current->parameters_known &&
                 static_cast<std::size_t>(expected_index) < current->parameters.size()) {
        const Parameter& p = current->parameters[static_cast<std::size_t>(expected_index)];
        if (p.name != c.text1.copy || type_word(p.type) != c.text2.copy) {
          fail(check, "parameter " + c.text1.shown() + " " + c.text2.shown() + " of \"" +
                          current->name + "\" differs from the registered \"" + type_word(p.type) +
                          " " + p.name + "\"");
        }
      }
      ++expected_index;
    }
    // The last function has no function entry after it, so it is closed here.
    if (current != nullptr && expected_index != expected_count) {
      fail(check, "\"" + current->name + "\" documents " + std::to_string(expected_index) + " of " +
                      std::to_string(expected_count) + " parameters");
    }
  }

  // Each byte keeps the low 8 bits of one 64-bit draw.
  std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
      b = static_cast<std::uint8_t>(random_() & 0xFF);
    }
    return bytes;
  }

  // Frame filters answer 1 for any record, also a null one, and leave it alone.
  void call_filter(CheckResult& check, const CustomFunction& f) {
    // Only reached for functions with exactly one parameter of record type, so parameters[0]
    // exists and record_size is nonzero.
    const Parameter& p = f.parameters[0];
    std::vector<std::uint8_t> record = random_bytes(record_size(p.type));
    const std::vector<std::uint8_t> before = record;
    std::string error;
    // Both calls use the same record, first its address and then 0; an answer that is not 1, or no
    // answer (shown as -1), fails.
    for (const bool null_record : {false, true}) {
      Argument a;
      a.address = null_record ? 0 : reinterpret_cast<std::uintptr_t>(record.data());
      const auto result = call_custom_function(f, {a}, error);
      if (result != 1) {
        fail(check, "\"" + f.name + "\" with a " + (null_record ? "null" : "random") +
                        " record answered " + std::to_string(result.value_or(-1)) +
                        ", a filter answers 1");
      }
    }
    // The record is compared once, after both calls.
    if (record != before) {
      fail(check, "\"" + f.name + "\" changed the record it was given");
    }
  }

  // A byte buffer and its length: random buffers of random lengths, and null with 0.
  void call_buffer_function(CheckResult& check, const CustomFunction& f) {
    // A u8 length limits lengths to 255, otherwise to 1023; round 0 always passes a null buffer
    // with the length 0.
    const bool narrow = f.parameters[1].type == ParameterType::u8;
    for (int round = 0; round < 8; ++round) {
      // E.g. narrow with a draw of 300 gives 300 % 256 = 44 bytes.
      const std::size_t length = round == 0 ? 0 : random_() % (narrow ? 256 : 1024);
      // Room beyond the length: a reader of a fixed minimum must not fault here.
      std::vector<std::uint8_t> buffer = random_bytes(length + 16);
      const std::vector<std::uint8_t> before = buffer;
      Argument data;
      data.address = round == 0 ? 0 : reinterpret_cast<std::uintptr_t>(buffer.data());
      Argument count;
      count.value = static_cast<std::int64_t>(length);
      std::string error;
      // A failed call ends this function's rounds, with the error as the detail; so does the first
      // write into a const buffer.
      if (!call_custom_function(f, {data, count}, error)) {
        fail(check, error);
        return;
      }
      // The comparison covers the 16 spare bytes too, so a write just past the length also counts.
      if (f.parameters[0].is_const && buffer != before) {
        fail(check, "\"" + f.name + "\" wrote into its const buffer");
        return;
      }
    }
  }

  void check_custom_functions() {
    CheckResult& check = begin("custom-functions",
                               "custom functions with known parameter lists can be called: "
                               "filters answer 1 and leave the record alone, const inputs stay");
    // Functions are dispatched by shape: a single record parameter is a filter, a pu8 buffer
    // followed by a non-address value is a buffer function, and no parameters means one call whose
    // outcome is not checked; any other shape, or an unknown parameter list, is not called.
    for (const CustomFunction& f : description_.custom_functions) {
      if (!f.parameters_known) {
        continue;
      }
      const auto& p = f.parameters;
      if (p.size() == 1 && record_size(p[0].type) != 0) {
        call_filter(check, f);
      } else if (p.size() == 2 && p[0].type == ParameterType::pu8 && !is_address(p[1].type)) {
        call_buffer_function(check, f);
      } else if (p.empty()) {
        std::string error;
        call_custom_function(f, {}, error);
      }
    }
  }

  std::string path_;
  std::mt19937_64 random_;
  // Keeps the plug-in loaded for the whole run; every PluginExports reference used in run() comes
  // from it.
  std::unique_ptr<PluginLibrary> library_;
  // Default host services behind the tables built in run().
  HostServices services_;
  // The reference registration; its stored text copies are what both text checks compare against.
  RegistrationRun first_;
  // Filled by check_transcript from first_ and read by every later check that needs the registered
  // abilities.
  PluginDescription description_;
  ConformanceReport report_;
};

}  // namespace

// Counts the results whose passed flag is set; failed() is the rest, so the two always add up to
// checks.size().
std::size_t ConformanceReport::passed() const {
  std::size_t n = 0;
  for (const CheckResult& c : checks) {
    n += c.passed ? 1 : 0;
  }
  return n;
}
std::size_t ConformanceReport::failed() const { return checks.size() - passed(); }

// Each call builds a fresh Validator, so the same seed gives the same random inputs every time.
ConformanceReport validate_plugin(const std::string& path, std::uint64_t seed) {
  return Validator(path, seed).run();
}

}  // namespace host_simulator
