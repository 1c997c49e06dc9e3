// The conformance checks themselves. Each loads the plug-in afresh and
// reports through its CheckContext.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

#include "host_simulator/conformance.h"
#include "host_simulator/custom_call.h"
#include "host_simulator/export_table.h"
#include "host_simulator/guarded_buffer.h"
#include "host_simulator/host_tables.h"
#include "host_simulator/plugin_library.h"
#include "host_simulator/protected_memory.h"
#include "host_simulator/registration.h"
#include "host_simulator/signal_codec.h"
#include "host_simulator/transcript.h"
#include "host_simulator/variables.h"

namespace host_simulator {
namespace {

// Carries one check's state: the plug-in path, the options, a random generator of its own and the
// CheckResult it reports into, which it holds by reference.
class CheckContext {
 public:
  // Mixing the check's name into the seed gives each check its own stream, so a check's random
  // inputs do not depend on which other checks run or in what order.
  CheckContext(const std::string& plugin_path, const ValidationOptions& validation,
               CheckResult& result, void (*progress)(const std::string&))
      : path(plugin_path),
        options(validation),
        random(validation.seed ^ std::hash<std::string>{}(result.name)),
        result_(result),
        progress_(progress) {}

  // A failed status survives later warn calls, though a later skip replaces it.
  void fail(const std::string& detail) {
    result_.status = CheckStatus::failed;
    result_.details.push_back(detail);
  }
  // Only upgrades passed to warning; a failed or skipped status stays, and the detail is added in
  // every case.
  void warn(const std::string& detail) {
    if (result_.status == CheckStatus::passed) {
      result_.status = CheckStatus::warning;
    }
    result_.details.push_back(detail);
  }
  // Overwrites any status, which is why most callers skip only when failed() is false.
  void skip(const std::string& detail) {
    result_.status = CheckStatus::skipped;
    result_.details.push_back(detail);
  }
  [[nodiscard]] bool failed() const { return result_.status == CheckStatus::failed; }
  // Where the check is, in case the plug-in crashes the process in the next step.
  void step(const std::string& what) {
    // Without a progress callback, steps are not reported.
    if (progress_ != nullptr) {
      progress_(what);
    }
  }

  // Loads the plug-in, or fails the check.
  std::unique_ptr<PluginLibrary> load() {
    std::string error;
    step("loading the plug-in");
    auto library = PluginLibrary::load(path, error);
    // A null library is returned after the failure is recorded, so callers only need to test it.
    if (!library) {
      fail(error);
    }
    return library;
  }

  // Each byte is the low 8 bits of one draw from this check's generator.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) {
      x = static_cast<std::uint8_t>(random());
    }
    return b;
  }

  // References to run_check's arguments, valid while the check runs.
  const std::string& path;
  const ValidationOptions& options;
  std::mt19937_64 random;

 private:
  CheckResult& result_;
  void (*progress_)(const std::string&);
};

// Same unsigned hex rendering for the details, e.g. -1 becomes 0xffffffffffffffff with a 64-bit
// unsigned long long.
std::string hex(std::intptr_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// Compares result and call count first, then each call's kind, name, data and extra copies and its
// value; the detail reads "N calls with result R, then …" or names the first differing call,
// numbered from 1.
bool same_transcript(const RegistrationRun& a, const RegistrationRun& b, std::string& difference) {
  if (a.result != b.result || a.calls.size() != b.calls.size()) {
    difference = std::to_string(a.calls.size()) + " calls with result " + std::to_string(a.result) +
                 ", then " + std::to_string(b.calls.size()) + " calls with result " +
                 std::to_string(b.result);
    return false;
  }
  for (std::size_t i = 0; i < a.calls.size(); ++i) {
    const RegistrationCall& x = a.calls[i];
    const RegistrationCall& y = b.calls[i];
    if (x.kind.copy != y.kind.copy || x.name.copy != y.name.copy || x.data.copy != y.data.copy ||
        x.value != y.value || x.extra.copy != y.extra.copy) {
      difference = "call " + std::to_string(i + 1) + " differs: " + x.name.shown() + " " +
                   x.data.shown() + " " + hex(x.value) + ", then " + y.name.shown() + " " +
                   y.data.shown() + " " + hex(y.value);
      return false;
    }
  }
  return true;
}

// A loaded plug-in, registered once with a host that accepts everything.
struct Registered {
  std::unique_ptr<PluginLibrary> library;
  RegistrationRun run;
  PluginDescription description;
  // Valid only after register_plugin succeeded, since library is null otherwise.
  [[nodiscard]] const PluginExports& plugin() const { return library->exports(); }
};

// Loads and registers once; the transcript's problems are dropped here, as registration-transcript
// reports them, and only the description is kept.
bool register_plugin(CheckContext& c, Registered& r) {
  r.library = c.load();
  if (!r.library) {
    return false;
  }
  c.step("registration");
  r.run = run_registration(r.plugin());
  r.description = read_transcript(r.run).description;
  return true;
}

// A registered plug-in whose tables the host has handed over.
struct Running {
  // The tables are built on the caller's services, which checks such as entries_called read back
  // afterwards, so the services must outlive this Running.
  explicit Running(HostServices& services) : tables(services) {}
  bool start(CheckContext& c) {
    if (!register_plugin(c, registered)) {
      return false;
    }
    c.step("initialize_miniprogram");
    // The answer is not checked here; initialize-copies-tables does that.
    registered.plugin().initialize_miniprogram(tables.block());
    return true;
  }
  Registered registered;
  HostTables tables;
};

// Host services that count which named entries a plug-in calls, and can make
// one of them throw. Its signal setter writes, and remembers which data bits
// it was asked to write: a change there is the host's doing, on request.
class ProbingHost : public HostServices {
 public:
  // Calls per entry name; std::map keeps the names sorted, so listings come out in name order.
  std::map<std::string, int> calls;
  std::string throwing;  // entry name, or empty
  // Data bits the plug-in asked the setter to write, accumulated until a reader clears them.
  std::uint8_t signal_bits[8] = {};

  void terminate_application() override { hit("app.terminate_application"); }
  void wait(std::int32_t, const std::string&) override { hit("app.wait"); }
  void application_log(const LogRecord&) override { hit("app.debug_log"); }
  void test_log(const LogRecord& r) override {
    // A record whose file text is "(null)" counts as test.log_info, any other record as
    // test.debug_log_info.
    hit(r.file == "(null)" ? "test.log_info" : "test.debug_log_info");
  }
  void transmit_can(const _TCAN&) override { hit("com.transmit_can"); }
  void transmit_lin(const _LIN&) override { hit("com.transmit_lin"); }
  void set_can_signal_value(const TMPSignalLayout& signal, std::uint8_t* data,
                            double value) override {
    hit("com.set_can_signal_value");
    std::uint8_t field[8] = {};
    // The raw field with all bits set, e.g. 2^4 - 1 = 15 for a 4-bit signal, turned into a
    // physical value so that write_signal sets exactly the signal's bits.
    const double all_ones = std::ldexp(1.0, signal.length) - 1.0;
    // The scratch field starts at zero, so its set bits are the signal's own bits; they are added
    // to signal_bits only when this write succeeds.
    if (write_signal(signal, field, all_ones * signal.factor + signal.offset)) {
      for (int i = 0; i < 8; ++i) {
        signal_bits[i] = static_cast<std::uint8_t>(signal_bits[i] | field[i]);
      }
    }
    // The requested value is still written into the caller's data.
    write_signal(signal, data, value);
  }
  void transmit_flexray(const _TFlexRay&) override { hit("com.transmit_flexray"); }
  void transmit_ethernet(const _TEthernetHeader&) override { hit("com.transmit_ethernet"); }

 private:
  // The call is counted before the throw, so a throwing entry still shows in calls.
  void hit(const std::string& entry) {
    ++calls[entry];
    if (entry == throwing) {
      throw std::runtime_error("host fault in " + entry);
    }
  }
};

// Offsets of the named entries in the table block, for leaving one out.
std::size_t entry_offset(const std::string& entry) {
  // Lists exactly the names ProbingHost counts, so every name entries_called answers has an
  // offset; any other name answers 0.
  static const std::map<std::string, std::size_t> offsets = {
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
  const auto it = offsets.find(entry);
  return it == offsets.end() ? 0 : it->second;
}

// Every byte of the frame is random, then the id is set to the callback's registered id.
_TCAN random_frame(CheckContext& c, std::int32_t id) {
  _TCAN frame;
  const std::vector<std::uint8_t> b = c.bytes(sizeof frame);
  std::memcpy(&frame, b.data(), sizeof frame);
  frame.id = id;
  return frame;
}

// Calls every ability the way a host would, with random inputs. Answers the
// text of an exception that escaped an ability, if one did.
std::string exercise(
    CheckContext& c, const Registered& r, VariableStore& variables, int rounds,
    const std::function<void(const std::string&, const _TCAN&, const _TCAN&)>& on_pretx = nullptr) {
  // Each round calls the custom functions, receive callbacks, pre-transmit callbacks, shortcuts
  // and variable-change callbacks, in that order; the first exception ends every remaining round,
  // and an empty answer means none escaped.
  const PluginDescription& d = r.description;
  for (const VariableAbility& v : d.variables) {
    variables.bind(v);
  }
  try {
    for (int round = 0; round < rounds; ++round) {
      for (const CustomFunction& f : d.custom_functions) {
        // Functions with an unknown parameter list or more than four parameters are not called.
        if (!f.parameters_known || f.parameters.size() > 4) {
          continue;
        }
        // buffers keeps each argument's memory alive until the call; when buffers grows, moving an
        // inner vector keeps its storage, so the addresses taken earlier stay valid.
        std::vector<std::vector<std::uint8_t>> buffers;
        std::vector<Argument> arguments;
        for (const Parameter& p : f.parameters) {
          Argument a;
          if (is_address(p.type)) {
            const std::size_t record = record_size(p.type);
            // Records get exactly their size; byte buffers get 1040 bytes, room for the largest
            // length of 1024 plus 16.
            buffers.push_back(c.bytes(record != 0 ? record : 1024 + 16));
            // Now and then a null byte buffer (with a length of 0); records are never null here.
            const bool null_buffer = record == 0 && round % 8 == 7;
            a.address = null_buffer ? 0 : reinterpret_cast<std::uintptr_t>(buffers.back().data());
          } else if (p.type == ParameterType::u8) {
            // u8 values are 0 to 255 and other values 0 to 1024, so a length never goes beyond the
            // 1024 bytes before the spare 16.
            a.value = static_cast<std::int64_t>(c.random() % 256);
          } else {
            a.value = static_cast<std::int64_t>(c.random() % 1025);
          }
          arguments.push_back(a);
        }
        // A null buffer comes with a length of 0.
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
          if (is_address(f.parameters[i].type) && arguments[i].address == 0 &&
              !is_address(f.parameters[i + 1].type)) {
            arguments[i + 1].value = 0;
          }
        }
        c.step("calling custom function " + f.name);
        std::string error;
        // The answer is ignored: this pass looks only for crashes and escaping exceptions.
        call_custom_function(f, arguments, error);
      }
      for (const FrameCallback& cb : d.can_rx) {
        const _TCAN frame = random_frame(c, cb.can_id);
        c.step("calling " + cb.name + " with a random frame");
        // Each callback is called through its registered address, cast to the signature of its
        // kind.
        reinterpret_cast<void (*)(const _TCAN*)>(cb.address)(&frame);
      }
      for (const FrameCallback& cb : d.can_pretx) {
        _TCAN frame = random_frame(c, cb.can_id);
        const _TCAN before = frame;
        c.step("calling " + cb.name + " with a random frame");
        reinterpret_cast<void (*)(_TCAN*)>(cb.address)(&frame);
        // on_pretx sees the frame before and after the call, so a caller can tell which bytes the
        // callback wrote.
        if (on_pretx) {
          on_pretx(cb.name, before, frame);
        }
      }
      for (const ShortcutCallback& cb : d.shortcuts) {
        c.step("calling " + cb.name);
        // Shortcuts get a random 32-bit argument.
        reinterpret_cast<void (*)(std::int32_t)>(cb.address)(static_cast<std::int32_t>(c.random()));
      }
      for (const VarChangeCallback& cb : d.var_change) {
        c.step("calling " + cb.name);
        reinterpret_cast<void (*)()>(cb.address)();
      }
    }
  } catch (const std::exception& e) {
    // The exception text becomes the answer; an exception not derived from std::exception is named
    // generically.
    return e.what();
  } catch (...) {
    return "an exception";
  }
  return {};
}

// --- the checks ---

void exports_in_file(CheckContext& c) {
  std::string error;
  // The names are read from the file at path, not from a loaded library.
  const auto names = read_export_names(c.path, error);
  if (!names) {
    c.fail(error);
    return;
  }
  // The expected list is sorted so the comparison does not depend on the order of kExportNames;
  // any extra or missing name fails, and the detail lists the file's names.
  std::vector<std::string> expected(std::begin(kExportNames), std::end(kExportNames));
  std::sort(expected.begin(), expected.end());
  if (*names != expected) {
    std::string list;
    for (const std::string& n : *names) {
      list += (list.empty() ? "" : ", ") + n;
    }
    c.fail("the file exports " + std::to_string(names->size()) + " names: " + list);
  }
}

// c.load() records a failure itself; the library is unloaded again at once.
void load(CheckContext& c) { c.load(); }

void no_code_at_load(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // Registration without initialize_miniprogram must leave all kTableBlockSize bytes at addr_conf
  // zero; the detail counts the nonzero ones.
  if (r.description.addr_conf != 0) {
    const auto* copies = reinterpret_cast<const std::uint8_t*>(r.description.addr_conf);
    const std::size_t nonzero = static_cast<std::size_t>(
        std::count_if(copies, copies + kTableBlockSize, [](std::uint8_t b) { return b != 0; }));
    if (nonzero != 0) {
      c.fail("the table copies at \"addr_conf\" hold " + std::to_string(nonzero) +
             " nonzero bytes before initialize_miniprogram");
    }
  }
  for (const VariableAbility& v : r.description.variables) {
    const auto* record = static_cast<const std::uint8_t*>(v.record);
    // Only the first 24 bytes of each non-null variable record are checked.
    if (record != nullptr && std::any_of(record, record + 24, [](std::uint8_t b) { return b; })) {
      c.fail("the record of variable " + v.name + " is not zero before the host fills it in");
    }
  }
}

void registration_transcript(CheckContext& c) {
  Registered r;
  if (register_plugin(c, r)) {
    for (const std::string& p : read_transcript(r.run).problems) {
      c.fail(p);
    }
  }
}

void refusal_at_each_call(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // k is the 0-based index of the refused call: refusing index 0 must end with 1 call and result
  // -1, index 4 with 5 calls.
  for (std::size_t k = 0; k < r.run.calls.size(); ++k) {
    c.step("registration refused at call " + std::to_string(k + 1));
    const RegistrationRun run = run_registration(r.plugin(), k);
    if (run.calls.size() != k + 1 || run.result != -1) {
      c.fail("refusing call " + std::to_string(k + 1) + " gave " +
             std::to_string(run.calls.size()) + " calls and result " + std::to_string(run.result));
    }
  }
}

void repeat_registration(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  std::string difference;
  c.step("second registration");
  // Both registrations use the same loaded library, so any state the first one left behind shows
  // as a difference.
  if (!same_transcript(r.run, run_registration(r.plugin()), difference)) {
    c.fail(difference);
  }
}

void text_lifetime(CheckContext& c) {
  Registered r;
  if (register_plugin(c, r)) {
    for (const std::string& changed : changed_texts(r.run)) {
      c.fail(changed);
    }
  }
}

void finalize_first(CheckContext& c) {
  // Loaded but never registered, so finalize runs before any other export.
  auto library = c.load();
  if (!library) {
    return;
  }
  c.step("finalize_miniprogram before anything else");
  const std::int32_t result = library->exports().finalize_miniprogram();
  if (result != 0) {
    c.fail("finalize_miniprogram answered " + std::to_string(result));
  }
}

// Reads kTableBlockSize bytes at the plug-in's addr_conf; an address of 0 never compares equal.
bool copies_equal(const Registered& r, const HostTables& tables) {
  return r.description.addr_conf != 0 &&
         std::memcmp(reinterpret_cast<const void*>(r.description.addr_conf), tables.block(),
                     kTableBlockSize) == 0;
}

void initialize_copies_tables(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  if (r.description.addr_conf == 0) {
    c.fail("no \"addr_conf\" address registered");
    return;
  }
  // One services object backs both tables.
  HostServices services;
  HostTables first(services);
  c.step("initialize_miniprogram");
  std::int32_t result = r.plugin().initialize_miniprogram(first.block());
  if (result != 0) {
    c.fail("initialize_miniprogram answered " + std::to_string(result));
  }
  if (!copies_equal(r, first)) {
    c.fail("the memory at \"addr_conf\" differs from the block handed over");
  }
  HostTables second(services);  // other handles: a different block
  c.step("initialize_miniprogram a second time");
  // The copies must now match the second block, not the first.
  result = r.plugin().initialize_miniprogram(second.block());
  if (result != 0 || !copies_equal(r, second)) {
    c.fail("after a second initialize_miniprogram the copies do not follow the second block");
  }
  // Finalizing must answer 0 and leave the copies of the second block as they were.
  c.step("finalize_miniprogram");
  if (r.plugin().finalize_miniprogram() != 0) {
    c.fail("finalize_miniprogram after initialize_miniprogram did not answer 0");
  }
  if (!copies_equal(r, second)) {
    c.fail("finalize_miniprogram changed the table copies");
  }
}

void registration_after_initialize(CheckContext& c) {
  HostServices services;
  // start registers and initializes; a second registration must then repeat the first one exactly.
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  c.step("registration after initialize_miniprogram");
  std::string difference;
  if (!same_transcript(r.run, run_registration(r.plugin()), difference)) {
    c.fail("registration after initialize_miniprogram differs: " + difference);
  }
}

void shuffled_order(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // The documentation from before any shuffling is the reference; later runs are compared with it
  // by call count only.
  const std::vector<DocumentationCall> documentation = run_documentation(r.plugin());
  HostServices services;
  HostTables tables(services);
  // The picked number indexes this list: 0 registration, 1 initialize, 2 documentation, 3
  // finalize.
  const char* names[] = {"retrieve_mp_abilities", "initialize_miniprogram",
                         "write_api_document_auto", "finalize_miniprogram"};
  std::string order;
  // 16 draws from the check's seed, e.g. picks 1, 3, 0 give the order "initialize_miniprogram,
  // finalize_miniprogram, retrieve_mp_abilities"; the order so far appears in every step and
  // detail.
  for (int i = 0; i < 16; ++i) {
    const auto pick = static_cast<int>(c.random() % 4);
    order += std::string(order.empty() ? "" : ", ") + names[pick];
    c.step("export " + std::string(names[pick]) + " in the order " + order);
    std::string difference;
    switch (pick) {
      case 0:
        if (!same_transcript(r.run, run_registration(r.plugin()), difference)) {
          c.fail("after " + order + ": " + difference);
        }
        break;
      case 1:
        // The same tables block is handed over each time, so the copies must match it after every
        // initialize.
        if (r.plugin().initialize_miniprogram(tables.block()) != 0 || !copies_equal(r, tables)) {
          c.fail("after " + order + ": initialize_miniprogram did not answer 0 with the copies");
        }
        break;
      case 2:
        if (run_documentation(r.plugin()).size() != documentation.size()) {
          c.fail("after " + order + ": the documentation changed");
        }
        break;
      default:
        if (r.plugin().finalize_miniprogram() != 0) {
          c.fail("after " + order + ": finalize_miniprogram did not answer 0");
        }
        break;
    }
    // The first failure ends the sequence, and its detail names the order that led to it.
    if (c.failed()) {
      return;
    }
  }
}

void documentation(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  c.step("write_api_document_auto");
  const std::vector<DocumentationCall> calls = run_documentation(r.plugin());
  const CustomFunction* current = nullptr;
  std::int32_t expected_index = 0;
  std::int32_t expected_count = 0;
  // Closes the open function: with a count of 3 and only indices 0 and 1 seen, it reports "2 of 3
  // parameters".
  auto close_function = [&] {
    if (current != nullptr && expected_index != expected_count) {
      c.fail("\"" + current->name + "\" documents " + std::to_string(expected_index) + " of " +
             std::to_string(expected_count) + " parameters");
    }
  };
  for (const DocumentationCall& call : calls) {
    for (const PassedText* t :
         {&call.function, &call.group, &call.text1, &call.text2, &call.text3}) {
      // Function entries may leave text3 null and parameter entries may leave group null; any
      // other null text fails.
      if (t->is_null() && (call.is_function ? t != &call.text3 : t != &call.group)) {
        c.fail("null text in the documentation of " + call.function.shown());
      }
    }
    if (!call.host_passed_back) {
      c.fail("AHost not passed back in the documentation of " + call.function.shown());
    }
    if (call.is_function) {
      // A new function entry closes the previous one before current moves on.
      close_function();
      // An unknown name leaves current null, so its parameter entries fail below as outside their
      // function entry.
      current = r.description.find_custom(call.function.copy);
      expected_index = 0;
      expected_count = call.number;
      if (current == nullptr) {
        c.fail("documents " + call.function.shown() + ", which is not a custom function");
      } else if (current->parameters_known &&
                 static_cast<std::size_t>(call.number) != current->parameters.size()) {
        c.fail(call.function.shown() + " documented with " + std::to_string(call.number) +
               " parameters, registered with " + std::to_string(current->parameters.size()));
      }
      continue;
    }
    if (current == nullptr || call.function.copy != current->name) {
      c.fail("parameter entry for " + call.function.shown() + " outside its function entry");
      continue;
    }
    // expected_index advances even after a wrong index, so later entries are compared by position.
    if (call.number != expected_index) {
      c.fail("parameter index " + std::to_string(call.number) + " of \"" + current->name +
             "\", expected " + std::to_string(expected_index));
    }
    // text2 is the type word and text1 the name; they are matched with the registered list only
    // while the position lies within it.
    if (!parse_type_word(call.text2.copy)) {
      c.fail("unknown type word " + call.text2.shown() + " for \"" + current->name + "\"");
    } else if (current->parameters_known &&
               static_cast<std::size_t>(expected_index) < current->parameters.size()) {
      const Parameter& p = current->parameters[static_cast<std::size_t>(expected_index)];
      if (p.name != call.text1.copy || type_word(p.type) != call.text2.copy) {
        c.fail("parameter " + call.text1.shown() + " " + call.text2.shown() + " of \"" +
               current->name + "\" differs from the registered \"" + type_word(p.type) + " " +
               p.name + "\"");
      }
    }
    ++expected_index;
  }
  // The last function is closed after the loop, because no function entry follows it.
  close_function();
}

// Frame filters answer 1 for any record, also a null one.
void filters_accept(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  bool any = false;
  for (const CustomFunction& f : r.description.custom_functions) {
    // Only functions with exactly one parameter of record type count as filters.
    if (!f.parameters_known || f.parameters.size() != 1 || record_size(f.parameters[0].type) == 0) {
      continue;
    }
    any = true;
    std::vector<std::uint8_t> record = c.bytes(record_size(f.parameters[0].type));
    // The same random record is passed, then 0; anything but 1, including no answer (shown as -1),
    // fails.
    for (const bool null_record : {false, true}) {
      Argument a;
      a.address = null_record ? 0 : reinterpret_cast<std::uintptr_t>(record.data());
      c.step("calling filter " + f.name + (null_record ? " with a null record" : ""));
      std::string error;
      const auto result = call_custom_function(f, {a}, error);
      if (result != 1) {
        c.fail("\"" + f.name + "\" with a " + (null_record ? "null" : "random") +
               " record answered " + std::to_string(result.value_or(-1)) + ", a filter answers 1");
      }
    }
  }
  // The check is skipped only when no filter exists and nothing has failed.
  if (!any && !c.failed()) {
    c.skip("the plug-in registers no frame filter");
  }
}

// Inputs declared const (buffers and frame records) are left as they were.
void const_inputs(CheckContext& c) {
  HostServices services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  bool any = false;
  for (const CustomFunction& f : r.description.custom_functions) {
    if (!f.parameters_known || f.parameters.empty() || f.parameters.size() > 2 ||
        !f.parameters[0].is_const || !is_address(f.parameters[0].type)) {
      continue;
    }
    // Candidates have a const address first and at most one more parameter; a record needs no
    // length, but a byte buffer is skipped below unless a value follows it.
    const std::size_t record = record_size(f.parameters[0].type);
    if (record == 0 && (f.parameters.size() != 2 || is_address(f.parameters[1].type))) {
      continue;  // a byte buffer needs its length next to it
    }
    any = true;
    for (int round = 0; round < 8; ++round) {
      // Records get their own size; byte buffers get a random length below 256 plus 16 spare
      // bytes, e.g. length 40 in a 56-byte copy.
      const std::size_t length = record != 0 ? record : c.random() % 256;
      const std::vector<std::uint8_t> input = c.bytes(record != 0 ? record : length + 16);
      // On a read-only page a write faults at once; the copy shows writes when it cannot.
      ProtectedMemory page(input.size());
      std::uint8_t* where = page.valid() ? page.data() : nullptr;
      std::vector<std::uint8_t> fallback;
      if (where != nullptr) {
        // The bytes are copied in before the page is made read-only; swapping these two steps
        // would fault on the copy.
        std::memcpy(where, input.data(), input.size());
        page.make_read_only();
      } else {
        fallback = input;
        where = fallback.data();
      }
      std::vector<Argument> arguments(f.parameters.size());
      arguments[0].address = reinterpret_cast<std::uintptr_t>(where);
      if (arguments.size() == 2) {
        // The second argument is the buffer length, or the record size when the first parameter is
        // a record.
        arguments[1].value = static_cast<std::int64_t>(length);
      }
      c.step("calling " + f.name + " with its const " + f.parameters[0].name +
             " on a read-only page (a write there faults)");
      std::string error;
      // A failed call or a write ends the whole check at the first such function.
      if (!call_custom_function(f, arguments, error)) {
        c.fail(error);
        return;
      }
      // Compares every byte, including the 16 spare ones past a buffer's length.
      if (std::memcmp(where, input.data(), input.size()) != 0) {
        c.fail("\"" + f.name + "\" wrote into its const " + f.parameters[0].name);
        return;
      }
    }
  }
  if (!any && !c.failed()) {
    c.skip("no custom function takes a const input");
  }
}

// Buffers and records end at a guard page: a read past what the parameter
// list allows is noted and reported (the host survives it, so as a warning).
void reads_within_bounds(CheckContext& c) {
  HostServices services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  bool any = false;
  for (const CustomFunction& f : running.registered.description.custom_functions) {
    const auto& p = f.parameters;
    // Only functions with at most two parameters and an address first are candidates.
    if (!f.parameters_known || p.empty() || p.size() > 2 || !is_address(p[0].type)) {
      continue;
    }
    const std::size_t record = record_size(p[0].type);
    if ((record == 0) != (p.size() == 2 && !is_address(p[1].type))) {
      continue;  // a record alone, or a byte buffer with its length next to it
    }
    any = true;
    // The random length stays within what the length type can hold: up to 255 for u8, else up to
    // 1024.
    const std::size_t longest = p.size() == 2 && p[1].type == ParameterType::u8 ? 255 : 1024;
    std::size_t worst = 0;
    std::string where;
    // Lengths 0, 1, 7 and 8 plus one random length up to longest; the random one is drawn once per
    // function, when the list is built.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                     c.random() % (longest + 1)}) {
      // A record always uses its exact size, so its loop stops after the first pass below.
      const std::size_t size = record != 0 ? record : length;
      GuardedBuffer buffer(size);
      // Without guarded memory nothing here can be measured, so the whole check is skipped.
      if (!buffer.valid()) {
        c.skip("no guarded memory");
        return;
      }
      const std::vector<std::uint8_t> bytes = c.bytes(size);
      std::copy(bytes.begin(), bytes.end(), buffer.data());
      std::vector<Argument> arguments(p.size());
      arguments[0].address = reinterpret_cast<std::uintptr_t>(buffer.data());
      if (p.size() == 2) {
        arguments[1].value = static_cast<std::int64_t>(length);
      }
      c.step("calling " + f.name + " with " + std::to_string(size) + " bytes before a guard page");
      std::string error;
      {
        // Touches past the end are recorded only while the watch is in scope, that is during the
        // call.
        GuardedBuffer::Watch watch(buffer);
        call_custom_function(f, arguments, error);
      }
      // Keeps the largest distance over all lengths, with the buffer size it came from, for at
      // most one warning per function.
      if (buffer.touched_past_end() > worst) {
        worst = buffer.touched_past_end();
        where = std::to_string(size) + "-byte " + p[0].name;
      }
      if (record != 0) {
        break;
      }
    }
    // A read past the end is a warning, not a failure.
    if (worst != 0) {
      c.warn("\"" + f.name + "\" read past the end of a " + where + " (first at byte " +
             std::to_string(worst) + " past it; parameters: " + f.parameter_text + ")");
    }
  }
  if (!any && !c.failed()) {
    c.skip("no custom function takes a buffer or a frame record");
  }
}

// The host's block is gone after initialize_miniprogram: abilities must use
// the plug-in's copies, not a pointer into the block.
void table_block_released(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // ProbingHost counts entries here but none throws, since throwing stays empty.
  ProbingHost services;
  HostTables tables(services);
  // The block gets memory of its own so that it can be made inaccessible after initialize; a
  // pointer kept into it then faults on use.
  ProtectedMemory block(kTableBlockSize);
  if (!block.valid()) {
    c.skip("no protected memory for the table block");
    return;
  }
  std::memcpy(block.data(), tables.block(), kTableBlockSize);
  c.step("initialize_miniprogram");
  r.plugin().initialize_miniprogram(reinterpret_cast<const TOrvTables*>(block.data()));
  // From here on any access to the block faults, so the abilities must work from the plug-in's
  // copies alone.
  block.make_inaccessible();
  VariableStore variables;
  const std::string escaped = exercise(c, r, variables, 2);
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
}

void text_lifetime_until_unload(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // Texts that changed at once are text-lifetime's finding; this one looks at later changes.
  RegistrationRun as_returned = r.run;
  for (RegistrationCall& call : as_returned.calls) {
    for (PassedText* t : {&call.kind, &call.name, &call.data, &call.extra}) {
      if (!t->unchanged()) {
        t->address = nullptr;  // already text-lifetime's finding; not read again
      }
    }
  }
  // Documentation texts are captured before the other exports run and re-read at the end.
  const std::vector<DocumentationCall> docs = run_documentation(r.plugin());
  HostServices services;
  HostTables tables(services);
  // initialize, exercise and finalize run in host order; their answers and any escaped exception
  // are not checked here.
  r.plugin().initialize_miniprogram(tables.block());
  VariableStore variables;
  exercise(c, r, variables, 2);
  r.plugin().finalize_miniprogram();
  c.step("re-reading the texts just before unload");
  // changed_texts on the edited copy reports only texts that were intact when registration
  // returned and changed since.
  for (const std::string& changed : changed_texts(as_returned)) {
    c.fail(changed + " just before unload");
  }
  for (const DocumentationCall& d : docs) {
    for (const PassedText* t : {&d.function, &d.group, &d.text1, &d.text2, &d.text3}) {
      if (!t->unchanged()) {
        c.fail("documentation text " + t->shown() + " changed before unload");
      }
    }
  }
}

void host_entries(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  const HostTables& tables = running.tables;
  VariableStore variables;
  // Four rounds with every ability; problems collected by the tables are reported before any
  // escaped exception.
  const std::string escaped = exercise(c, r, variables, 4);
  for (const std::string& p : tables.problems()) {
    c.fail(p);
  }
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
}

// The named entries the plug-in calls when its abilities run; none skips the check.
std::vector<std::string> entries_called(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return {};
  }
  VariableStore variables;
  exercise(c, running.registered, variables, 2);
  std::vector<std::string> entries;
  // services.calls is a map, so the names come back sorted.
  for (const auto& entry : services.calls) {
    entries.push_back(entry.first);
  }
  // An empty list skips the check, so both checks built on this one are skipped when the plug-in
  // calls no entry.
  if (entries.empty() && !c.failed()) {
    c.skip("the plug-in calls no host entry");
  }
  return entries;
}

void missing_host_entries(CheckContext& c) {
  // Each entry gets its own load and registration.
  for (const std::string& entry : entries_called(c)) {
    Registered r;
    if (!register_plugin(c, r)) {
      return;
    }
    ProbingHost services;
    HostTables tables(services);
    // The entry's 8 bytes at its offset are zeroed in a local copy of the block, which is then
    // handed to initialize_miniprogram.
    TOrvTables block;
    std::memcpy(&block, tables.block(), sizeof block);
    std::memset(reinterpret_cast<unsigned char*>(&block) + entry_offset(entry), 0, 8);
    c.step("abilities with " + entry + " left empty");
    r.plugin().initialize_miniprogram(&block);
    VariableStore variables;
    const std::string escaped = exercise(c, r, variables, 2);
    if (!escaped.empty()) {
      c.fail("with " + entry + " empty, an exception left an ability: " + escaped);
    }
  }
}

void throwing_host_entries(CheckContext& c) {
  std::vector<std::string> entries = entries_called(c);
  if (!entries.empty()) {
    // "variable set" makes the variable store throw on a change rather than a host entry; it is
    // added only when some entry is called.
    entries.emplace_back("variable set");
  }
  for (const std::string& entry : entries) {
    ProbingHost services;
    // Each pass gets fresh services with one throwing entry, plus a fresh load, registration and
    // initialize.
    services.throwing = entry;
    Running running(services);
    if (!running.start(c)) {
      return;
    }
    VariableStore variables;
    if (entry == "variable set") {
      variables.on_change = [](const Variable&) { throw std::runtime_error("host fault"); };
    }
    c.step("abilities with " + entry + " throwing");
    const std::string escaped = exercise(c, running.registered, variables, 2);
    if (!escaped.empty()) {
      c.fail("an exception thrown by " + entry + " left the plug-in: " + escaped);
    }
  }
}

void ability_fuzz(CheckContext& c) {
  ProbingHost services;
  Running running(services);
  if (!running.start(c)) {
    return;
  }
  const Registered& r = running.registered;
  const HostTables& tables = running.tables;
  VariableStore variables;
  // Bytes a pre-transmit callback changed other than through the host's signal setter.
  std::map<std::string, std::map<std::size_t, int>> changed;  // callback -> byte -> count
  // Runs the configured number of rounds; the lambda runs after every pre-transmit callback.
  const std::string escaped =
      exercise(c, r, variables, c.options.iterations,
               [&](const std::string& name, const _TCAN& before, const _TCAN& after) {
                 const auto* a = reinterpret_cast<const std::uint8_t*>(&before);
                 const auto* b = reinterpret_cast<const std::uint8_t*>(&after);
                 for (std::size_t i = 0; i < sizeof(_TCAN); ++i) {
                   // Bytes from 16 on are data bytes; a changed bit counts only if the setter was
                   // not asked to write it, e.g. before 0x00, after 0x1F and requested 0x0F leave
                   // 0x10, counted once.
                   const std::uint8_t requested = i >= 16 ? services.signal_bits[i - 16] : 0;
                   if (((a[i] ^ b[i]) & ~requested) != 0) {
                     ++changed[name][i];
                   }
                 }
                 // Clearing after each callback keeps one callback's requests from excusing the
                 // next callback's writes.
                 std::memset(services.signal_bits, 0, sizeof services.signal_bits);
               });
  if (!escaped.empty()) {
    c.fail("an exception left an ability: " + escaped);
  }
  for (const std::string& p : tables.problems()) {
    c.fail(p);
  }
  // One warning per callback, listing each changed byte with its count, e.g. "data byte 1 (3
  // times)".
  for (const auto& [name, bytes] : changed) {
    std::string list;
    for (const auto& [offset, count] : bytes) {
      const std::string where = offset >= 16 ? "data byte " + std::to_string(offset - 16)
                                             : "frame byte " + std::to_string(offset);
      list += (list.empty() ? "" : ", ") + where + " (" + std::to_string(count) + " times)";
    }
    c.warn(name + " changed " + list + " of " + std::to_string(c.options.iterations) +
           " random frames");
  }
}

// Pairs a check's name and description with the function that runs it.
struct CheckEntry {
  CheckInfo info;
  void (*run)(CheckContext&);
};

const std::vector<CheckEntry>& registry() {
  // conformance_checks lists the checks in this order, and run_check looks them up here by name.
  static const std::vector<CheckEntry> checks = {
      {{"exports-in-file", "the file's own export table holds exactly the four names"},
       &exports_in_file},
      {{"load", "the file loads and the four exports resolve by name"}, &load},
      {{"no-code-at-load",
        "loading and registering leave the table copies and variable records zero"},
       &no_code_at_load},
      {{"registration-transcript",
        "registration sends preamble, sizes, start mode, table address, step function and "
        "abilities in the host's formats and order"},
       &registration_transcript},
      {{"refusal-at-each-call",
        "a refusal at call k ends registration after exactly k calls with the result -1"},
       &refusal_at_each_call},
      {{"repeat-registration", "a second registration sends the same transcript"},
       &repeat_registration},
      {{"text-lifetime", "registration texts are unchanged after the call returns"},
       &text_lifetime},
      {{"finalize-first", "finalize_miniprogram answers 0 before anything else ran"},
       &finalize_first},
      {{"initialize-copies-tables",
        "initialize_miniprogram answers 0 and the copies at \"addr_conf\" follow each block "
        "handed over; finalize_miniprogram keeps them"},
       &initialize_copies_tables},
      {{"registration-after-initialize",
        "registration after initialize_miniprogram sends the same transcript"},
       &registration_after_initialize},
      {{"shuffled-order", "the exports in a random order from the seed keep their answers"},
       &shuffled_order},
      {{"documentation",
        "documentation describes registered custom functions, each function entry followed by "
        "its parameter entries"},
       &documentation},
      {{"filters-accept", "frame filters answer 1 for a random record and for a null one"},
       &filters_accept},
      {{"const-inputs",
        "custom functions leave the buffers and records declared const alone (they lie on "
        "read-only pages)"},
       &const_inputs},
      {{"reads-within-bounds",
        "buffers and records end at a guard page; a read past what the parameter list allows "
        "is reported as a warning"},
       &reads_within_bounds},
      {{"table-block-released",
        "abilities keep working after the host's table block is gone (no pointer into it kept; "
        "a read through one faults)"},
       &table_block_released},
      {{"text-lifetime-until-unload",
        "registration and documentation texts are unchanged after every export ran, just "
        "before unload"},
       &text_lifetime_until_unload},
      {{"host-entries",
        "abilities call only named host entries, with their handles, and let no exception out"},
       &host_entries},
      {{"missing-host-entries",
        "with each host entry the plug-in calls left empty, its abilities still return"},
       &missing_host_entries},
      {{"throwing-host-entries",
        "an exception from each host entry the plug-in calls stays inside the plug-in"},
       &throwing_host_entries},
      {{"ability-fuzz",
        "every ability called by its registered signature with random inputs (--iterations); "
        "frame bytes a pre-transmit callback changes other than through the host's signal "
        "setter are reported as warnings"},
       &ability_fuzz},
  };
  return checks;
}

}  // namespace

const std::vector<CheckInfo>& conformance_checks() {
  // Built once from the registry on first use, in registry order.
  static const std::vector<CheckInfo> infos = [] {
    std::vector<CheckInfo> list;
    for (const CheckEntry& e : registry()) {
      list.push_back(e.info);
    }
    return list;
  }();
  return infos;
}

CheckResult run_check(const std::string& path, const std::string& name,
                      const ValidationOptions& options, void (*progress)(const std::string&)) {
  // Starts from CheckResult's default status, which the check may then change through its context.
  CheckResult result;
  result.name = name;
  for (const CheckEntry& e : registry()) {
    if (name == e.info.name) {
      result.description = e.info.description;
      // The context holds references to path, options and result, all of which live until e.run
      // returns.
      CheckContext context(path, options, result, progress);
      e.run(context);
      return result;
    }
  }
  // An unknown name yields a failed result instead of an exception.
  result.status = CheckStatus::failed;
  result.details.push_back("no check is named \"" + name + "\"");
  return result;
}

}  // namespace host_simulator
