/*
 * Checks the list of registration calls a plugin made against the host's protocol and turns it
 * into a PluginDescription plus a list of problem texts. Reader first checks the texts of all
 * calls. It then checks the fixed preamble (version, one struct size per expected_sizes entry,
 * auto_start, addr_conf, step). Each call from kInternalEntryCount on is read as an ability.
 * Finally, each var-change callback must watch a registered variable. Abilities must follow kKinds
 * order, carry their kind's prefix and have unique names. Problems are collected instead of
 * stopping, so one reading lists every mismatch found.
 */
#include "host_simulator/protocol/transcript.h"

#include <cctype>
#include <set>

#include "framework/records.h"

namespace host_simulator {
namespace {

// Pairs a kind text with the prefix its names must start with; an empty prefix only demands a
// non-empty name.
struct KindRule {
  const char* kind;
  const char* prefix;  // callbacks are named after their kind
};

// In the order the host expects the kinds.
constexpr KindRule kKinds[] = {
    {"var", ""},
    {"on_can_rx_callback", "on_can_rx_"},
    {"on_can_pretx_callback", "on_can_pretx_"},
    {"on_var_change_callback", "on_var_change_"},
    {"on_shortcut_callback", "on_shortcut_"},
    {"on_custom_callback", ""},
};
// Number of kinds, six here, so valid ranks run from 0 to 5.
constexpr int kKindCount = static_cast<int>(sizeof kKinds / sizeof kKinds[0]);

// The rank is the kind's position in kKinds, which is its place in the expected order; -1 means an
// unknown kind.
int kind_rank(const std::string& kind) {
  for (int i = 0; i < kKindCount; ++i) {
    if (kind == kKinds[i].kind) {
      return i;
    }
  }
  return -1;
}

// Accepts 1 to 10 ASCII digits; the length cap keeps the later std::stoll far from its range
// limit, and the caller still compares the value against its own bound.
bool is_decimal(const std::string& text) {
  if (text.empty() || text.size() > 10) {
    return false;
  }
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
  }
  return true;
}

// Splits on every comma without trimming and keeps empty fields. For example, "1,," gives "1", ""
// and "", and an empty text gives one empty field.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      return out;
    }
    start = comma + 1;
  }
}

// One pass over one run: it holds a reference to the run, so the run must outlive it, and read()
// moves the reading out, so each Reader serves one read().
class Reader {
 public:
  explicit Reader(const RegistrationRun& run) : run_(run) {}

  TranscriptReading read() {
    // The order matters: the preamble fills version, auto_start, addr_conf and step, the abilities
    // append to the description's lists, and the watched-variable check needs every variable read
    // first.
    check_texts();
    check_preamble();
    for (std::size_t i = kInternalEntryCount; i < run_.calls.size(); ++i) {
      read_ability(i);
    }
    check_watched_variables();
    // The plugin's result must equal the number of calls past the internal entries; for example,
    // 25 calls with 18 internal entries need a result of 7. A run with no abilities skips this
    // check.
    const auto abilities = static_cast<std::int64_t>(run_.calls.size()) -
                           static_cast<std::int64_t>(kInternalEntryCount);
    if (run_.calls.size() > kInternalEntryCount && run_.result != abilities) {
      problem("result " + std::to_string(run_.result) + " but " + std::to_string(abilities) +
              " abilities were registered");
    }
    return std::move(reading_);
  }

 private:
  // Only records a problem; the reading always goes on.
  void problem(const std::string& text) { reading_.problems.push_back(text); }
  // The call is numbered from 1 and named by its kind and name as shown() renders them, so index 0
  // appears as "call 1".
  void problem_at(std::size_t i, const std::string& text) {
    problem("call " + std::to_string(i + 1) + " (" + run_.calls[i].kind.shown() + ", " +
            run_.calls[i].name.shown() + "): " + text);
  }

  // Covers every call, internal ones included. The host handle must come back unchanged, the kind,
  // name and data texts must be non-null, and the sixth text must be exactly empty.
  void check_texts() {
    for (std::size_t i = 0; i < run_.calls.size(); ++i) {
      const RegistrationCall& c = run_.calls[i];
      if (!c.host_passed_back) {
        problem_at(i, "AHost not passed back unchanged");
      }
      if (c.kind.is_null() || c.name.is_null() || c.data.is_null()) {
        problem_at(i, "null text");
      }
      if (c.extra.is_null()) {
        problem_at(i, "sixth text is null, expected \"\"");
      } else if (!c.extra.copy.empty()) {
        problem_at(i, "sixth text is " + c.extra.shown() + ", expected \"\"");
      }
    }
  }

  // Returns false and records why when call i is missing or has another kind or name; callers read
  // the call's data only after a true result.
  bool expect(std::size_t i, const char* kind, const char* name) {
    if (i >= run_.calls.size()) {
      problem("registration ended after " + std::to_string(run_.calls.size()) +
              " calls, expected \"" + kind + "\" \"" + name + "\" next");
      return false;
    }
    const RegistrationCall& c = run_.calls[i];
    if (c.kind.copy != kind || c.name.copy != name) {
      problem_at(i, std::string("expected \"") + kind + "\" \"" + name + "\"");
      return false;
    }
    return true;
  }

  void check_preamble() {
    PluginDescription& d = reading_.description;
    if (expect(0, "check_mp_internal", "version")) {
      d.version = run_.calls[0].data.copy;
      if (d.version != kFrameworkVersion) {
        problem_at(0, "version " + run_.calls[0].data.shown() + ", expected \"" +
                          kFrameworkVersion + "\"");
      }
    }
    // Calls 1 to N carry one struct size each, in expected_sizes order. The first missing or
    // misnamed call returns from the whole preamble check, so auto_start, addr_conf and step then
    // go unchecked.
    const auto& sizes = expected_sizes();
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const std::size_t i = 1 + k;
      if (!expect(i, "check_mp_internal", "struct_size")) {
        return;
      }
      const RegistrationCall& c = run_.calls[i];
      // The key is compared first; the size is checked only once the key matches.
      if (c.data.copy != sizes[k].key) {
        problem_at(i, "size key " + c.data.shown() + ", expected \"" + sizes[k].key + "\"");
      } else if (c.value != sizes[k].size) {
        problem_at(i, std::string(sizes[k].key) + " is " + std::to_string(c.value) +
                          ", the host's record is " + std::to_string(sizes[k].size));
      }
    }
    if (expect(15, "check_mp_internal", "auto_start")) {
      const std::string& start = run_.calls[15].data.copy;
      if (start != "0" && start != "1") {
        problem_at(15, "auto_start " + run_.calls[15].data.shown() + ", expected \"0\" or \"1\"");
      }
      // Any text other than "1", including a rejected one, leaves auto_start false.
      d.auto_start = start == "1";
    }
    if (expect(16, "check_mp_internal", "addr_conf")) {
      if (run_.calls[16].data.copy != "app") {
        problem_at(16, "data " + run_.calls[16].data.shown() + ", expected \"app\"");
      }
      if (run_.calls[16].value == 0) {
        problem_at(16, "null address");
      }
      // The address is kept even when it is null, after the problem is noted.
      d.addr_conf = run_.calls[16].value;
    }
    if (expect(17, "step_function", "step")) {
      if (run_.calls[17].data.copy != "5") {
        problem_at(17, "data " + run_.calls[17].data.shown() + ", expected \"5\"");
      }
      if (run_.calls[17].value == 0) {
        problem_at(17, "null address");
      }
      d.step = run_.calls[17].value;
    }
  }

  void read_ability(std::size_t i) {
    if (i == 17) {
      return;  // the step function, read with the preamble
    }
    const RegistrationCall& c = run_.calls[i];
    const int rank = kind_rank(c.kind.copy);
    if (rank < 0) {
      problem_at(i, "unknown kind");
      return;
    }
    // Ranks may repeat or rise but not fall. last_rank_ moves to the current rank even after a
    // problem, so for var, on_can_rx, var only the last call is reported.
    if (rank < last_rank_) {
      problem_at(i, std::string("kind out of order: \"") + kKinds[rank].kind +
                        "\" entries come before \"" + kKinds[last_rank_].kind + "\"");
    }
    last_rank_ = rank;
    const std::string& name = c.name.copy;
    const std::string prefix = kKinds[rank].prefix;
    // With an empty prefix this rejects only an empty name. Otherwise the name must be longer than
    // its prefix and start with it, so "on_can_rx_" alone fails.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
      problem_at(i, prefix.empty() ? "empty name" : "name does not start with \"" + prefix + "\"");
    }
    // names_ is one set for the whole run, so a name must be unique across all kinds, not just
    // within one.
    if (!names_.insert(name).second) {
      problem_at(i, "name registered twice");
    }
    if (c.value == 0) {
      problem_at(i, "null address");
    }
    PluginDescription& d = reading_.description;
    // The rank picks the reader. 0 is a variable, 1 and 2 are the receive and pre-transmit frame
    // lists, and 3 is a var-change callback whose data is the watched variable. 4 is a shortcut
    // whose data is its key combination, and 5 is a custom function.
    switch (rank) {
      case 0:
        read_variable(i, d);
        break;
      case 1:
      case 2:
        read_frame_callback(i, rank == 1 ? d.can_rx : d.can_pretx);
        break;
      case 3:
        d.var_change.push_back({name, c.data.copy, c.value});
        break;
      case 4:
        if (c.data.copy.empty()) {
          problem_at(i, "empty key combination");
        }
        d.shortcuts.push_back({name, c.data.copy, c.value});
        break;
      default:
        read_custom_function(i, d);
        break;
    }
  }

  // Data must be three comma fields whose first is type code 0 or 2; the other two fields are
  // neither checked nor kept, and the call's value is kept as the address of the plugin's variable
  // record.
  void read_variable(std::size_t i, PluginDescription& d) {
    const RegistrationCall& c = run_.calls[i];
    const std::vector<std::string> f = fields(c.data.copy);
    if (f.size() != 3 || (f[0] != "0" && f[0] != "2")) {
      problem_at(
          i, "variable data " + c.data.shown() + " is not \"<type code 0 or 2>,<text>,<text>\"");
      return;
    }
    d.variables.push_back({c.name.copy, f[0] == "0" ? 0 : 2, reinterpret_cast<void*>(c.value)});
  }

  // Data must be "<identifier>,-1,0" with a decimal identifier no larger than 0x1FFFFFFF, the
  // 29-bit CAN identifier range. For example, "256,-1,0" gives identifier 256, while "0x100,-1,0"
  // fails is_decimal.
  void read_frame_callback(std::size_t i, std::vector<FrameCallback>& list) {
    const RegistrationCall& c = run_.calls[i];
    const std::vector<std::string> f = fields(c.data.copy);
    if (f.size() != 3 || !is_decimal(f[0]) || std::stoll(f[0]) > 0x1FFFFFFF || f[1] != "-1" ||
        f[2] != "0") {
      problem_at(i, "frame callback data " + c.data.shown() + " is not \"<identifier>,-1,0\"");
      return;
    }
    list.push_back({c.name.copy, static_cast<std::int32_t>(std::stoll(f[0])), c.value});
  }

  // The function is kept even when its parameter list does not parse, with parameters_known false
  // and the raw text in parameter_text, so it can still be found by name.
  void read_custom_function(std::size_t i, PluginDescription& d) {
    const RegistrationCall& c = run_.calls[i];
    CustomFunction function;
    function.name = c.name.copy;
    function.parameter_text = c.data.copy;
    function.address = c.value;
    std::string error;
    if (auto parameters = parse_parameter_list(c.data.copy, error)) {
      function.parameters = std::move(*parameters);
      function.parameters_known = true;
    } else {
      problem_at(i, "parameter list " + c.data.shown() + ": " + error);
    }
    d.custom_functions.push_back(std::move(function));
  }

  // Each callback is matched by a linear search over the variables; this runs after all abilities
  // are read, so every registered variable is seen.
  void check_watched_variables() {
    for (const VarChangeCallback& callback : reading_.description.var_change) {
      bool found = false;
      for (const VariableAbility& v : reading_.description.variables) {
        found = found || v.name == callback.variable;
      }
      if (!found) {
        problem("\"" + callback.name + "\" watches \"" + callback.variable +
                "\", which is not a registered variable");
      }
    }
  }

  const RegistrationRun& run_;
  TranscriptReading reading_;
  std::set<std::string> names_;
  // Starts at the rank of "var", the lowest, so the first ability may be of any kind.
  int last_rank_ = 0;
};

}  // namespace

// Linear search returning the first custom function with that name, or null; the pointer stays
// valid only while custom_functions is not changed.
const CustomFunction* PluginDescription::find_custom(const std::string& name) const {
  for (const CustomFunction& f : custom_functions) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

// Built once on first use; the entry order is the order of the struct_size calls in the preamble,
// and every size but the application record's comes from the framework's record types.
const std::vector<ExpectedSize>& expected_sizes() {
  // The host's own records; the application record is larger than the table.
  static const std::vector<ExpectedSize> sizes = {
      {"struct_size_app", 48744},
      {"struct_size_tcan", sizeof(_TCAN)},
      {"struct_size_tcanfd", sizeof(_TCANFD)},
      {"struct_size_tlin", sizeof(_LIN)},
      {"struct_size_tflexray", sizeof(_TFlexRay)},
      {"struct_size_tethernetheader", sizeof(_TEthernetHeader)},
      {"struct_size_TMPVarInt", sizeof(_TMPVarInt)},
      {"struct_size_TMPVarDouble", sizeof(TMPVarDouble)},
      {"struct_size_TMPVarString", sizeof(_TMPVarString)},
      {"struct_size_TMPVarCAN", sizeof(TMPVarCAN)},
      {"struct_size_TMPVarCANFD", sizeof(TMPVarCANFD)},
      {"struct_size_TMPVarLIN", sizeof(TMPVarLIN)},
      {"struct_size_TLIBOrvMapping", sizeof(TLIBOrvMapping)},
      {"struct_size_TLIBSystemVarDef", sizeof(TLIBSystemVarDef)},
  };
  return sizes;
}

// A fresh Reader per call, so readings never share rank or name state.
TranscriptReading read_transcript(const RegistrationRun& run) { return Reader(run).read(); }

}  // namespace host_simulator
