/*
 * Ties one loaded plug-in library to its lifetime. open loads the file, records its registration,
 * and turns the transcript into a description and a list of problems. It then binds the plug-in's
 * variables into a store and calls initialize_miniprogram; the destructor calls
 * finalize_miniprogram and unloads. Sessions opened beside an earlier one share its host tables
 * and variable store, so several plug-ins run against one host state. Each call into plug-in code
 * is wrapped in call_ability under a PluginScope naming the plug-in. call_custom routes a function
 * name to a session, and plugin_labels and repeated_plugin support runs with several plug-ins.
 */
#include "host_simulator/protocol/session.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <vector>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/protocol/plugin_names.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/thread_census.h"

namespace host_simulator {
namespace {

// Type code 0 reads as an integer; any other code reads as a text.
std::string kind_word(int type_code) { return type_code == 0 ? "an integer" : "a text"; }

}  // namespace

Session::Session(std::unique_ptr<PluginLibrary> library, HostServices& services,
                 const Session* beside, std::string label)
    : library_(std::move(library)),
      label_(std::move(label)),
      tables_(beside != nullptr ? beside->tables_ : std::make_shared<HostTables>(services)),
      variables_(beside != nullptr ? beside->variables_ : std::make_shared<VariableStore>()) {}

Session::~Session() {
  if (library_) {
    static const std::string kName = "finalize_miniprogram";
    const PluginScope plugin(named());
    try {
      call_ability(kName, [&] { library_->exports().finalize_miniprogram(); });
    } catch (const AbilityFault&) {  // a destructor cannot report it; the plug-in goes anyway
    }
    std::set<OsThreadId> now;
    // The library is kept if foreign calls were recorded, if the threads cannot be listed, or if
    // more threads run now than right after initialization.
    if (tables_->foreign_calls() > 0 || !running_threads(now) || now.size() > threads_at_start_) {
      // A thread the plug-in started may run on: unloading its code under it
      // would crash the host, so the code stays till the process ends.
      // Kept reachable (never destroyed), so leak checkers see it as held on purpose.
      try {
        // This list is never deleted, so the libraries in it are never closed.
        static auto* const kept = new std::vector<std::unique_ptr<PluginLibrary>>();
        kept->push_back(std::move(library_));
      } catch (const std::bad_alloc&) {
        (void)library_.release();  // no room for the list: the code stays all the same
      }
    }
  }
}

std::unique_ptr<Session> Session::open(const std::string& path, HostServices& services,
                                       std::string& error, const Session* beside,
                                       const std::string& label) {
  auto library = PluginLibrary::load(path, error);
  if (!library) {
    return nullptr;
  }
  std::unique_ptr<Session> session(new Session(std::move(library), services, beside, label));
  const PluginScope plugin(session->named());
  static const std::string kRetrieve = "retrieve_mp_abilities";
  static const std::string kInitialize = "initialize_miniprogram";
  const RegistrationRun run =
      call_ability(kRetrieve, [&] { return run_registration(session->plugin()); });
  // Every registration was accepted, so a negative answer is a failure. Returning here destroys
  // the session, and its destructor still calls finalize_miniprogram.
  if (run.result < 0) {
    error = "plug-in '" + path + "' answered " + std::to_string(run.result) +
            " to a registration that accepted every entry";
    return nullptr;
  }
  TranscriptReading reading = read_transcript(run);
  session->description_ = std::move(reading.description);
  session->registration_problems_ = std::move(reading.problems);
  // Labels are empty when only one plug-in is loaded (see plugin_labels), so the problems of a
  // single plug-in stay unprefixed.
  if (!label.empty()) {
    for (std::string& problem : session->registration_problems_) {
      problem = label + ": " + problem;
    }
  }
  for (const VariableAbility& variable : session->description_.variables) {
    const Variable* earlier = session->variables_->find(variable.name);
    // A type clash is reported, but the variable is still bound, as every registered variable is.
    if (earlier != nullptr && earlier->type_code != variable.type_code) {
      session->registration_problems_.push_back(
          label + ": variable " + variable.name + " is " + kind_word(variable.type_code) +
          " here, " + kind_word(earlier->type_code) + " as an earlier plug-in registered it");
    }
    session->variables_->bind(variable);
  }
  call_ability(kInitialize,
               [&] { session->plugin().initialize_miniprogram(session->tables_->block()); });
  std::set<OsThreadId> threads;
  // The thread count after initialization is the baseline the destructor compares against. It is 0
  // if the threads cannot be listed.
  session->threads_at_start_ = running_threads(threads) ? threads.size() : 0;
  return session;
}

std::optional<std::int32_t> Session::call(const std::string& function,
                                          const std::vector<std::string>& words,
                                          std::string& error) {
  const CustomFunction* f = description_.find_custom(function);
  if (f == nullptr) {
    error = "\"" + function + "\" is not a custom function of this plug-in";
    if (!description_.custom_functions.empty()) {
      error += "; it offers:";
      for (const CustomFunction& known : description_.custom_functions) {
        error += " " + known.name;
      }
    }
    return std::nullopt;
  }
  // Argument errors are reported before the PluginScope is opened and before any plug-in code
  // runs.
  const auto arguments = parse_call_arguments(*f, words, error);
  if (!arguments) {
    return std::nullopt;
  }
  const PluginScope plugin(named());
  return call_custom_function(*f, arguments->arguments, error);
}

std::optional<std::int32_t> call_custom(const std::vector<Session*>& sessions,
                                        const std::string& function,
                                        const std::vector<std::string>& words, std::string& error) {
  // With one session, names are looked up only in it and are never label-qualified.
  if (sessions.size() == 1) {
    return sessions.front()->call(function, words, error);
  }
  std::vector<Session*> offering;
  std::string qualified;  // every "Plugin:Name" the bare name could mean
  std::string offered;
  for (Session* session : sessions) {
    for (const CustomFunction& f : session->description().custom_functions) {
      // A "Label:Name" match calls at once. Otherwise, a bare name counts each offering session
      // once. If both "a" and "b" offer crc, "crc" is rejected and the message lists " a:crc
      // b:crc".
      if (function == session->label() + ":" + f.name) {
        return session->call(f.name, words, error);
      }
      if (function == f.name && (offering.empty() || offering.back() != session)) {
        offering.push_back(session);
        qualified += " " + session->label() + ":" + f.name;
      }
      offered += " " + session->label() + ":" + f.name;
    }
  }
  if (offering.size() == 1) {
    // The bare name goes to the one session offering it, which resolves it itself.
    return offering.front()->call(function, words, error);
  }
  if (offering.empty()) {
    error = "\"" + function + "\" is not a custom function of the plug-ins loaded";
    if (!offered.empty()) {
      error += "; they offer:" + offered;
    }
  } else {
    error = "\"" + function + "\" is offered by more than one plug-in; call one of:" + qualified;
  }
  return std::nullopt;
}

std::vector<std::string> plugin_labels(const std::vector<std::string>& paths) {
  if (paths.size() < 2) {
    // With fewer than two paths, each gets an empty label.
    return std::vector<std::string>(paths.size());
  }
  std::vector<std::string> labels;
  for (const std::string& path : paths) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // "lib/crc.so" becomes "crc". A name whose only dot is its first character, such as ".crc", is
    // kept whole.
    if (dot != std::string::npos && dot > 0) {
      name.erase(dot);
    }
    // Two files of one name from two folders: "crc", "crc#2".
    const auto same = std::count_if(labels.begin(), labels.end(), [&](const std::string& l) {
      return l == name || l.rfind(name + "#", 0) == 0;
    });
    labels.push_back(same == 0 ? name : name + "#" + std::to_string(same + 1));
  }
  return labels;
}

std::string repeated_plugin(const std::vector<std::string>& paths) {
  std::vector<std::string> seen;
  for (const std::string& path : paths) {
    std::error_code error;
    // weakly_canonical resolves ".." and links in the existing part of a path, so two spellings of
    // one file compare equal. If it fails, the raw path is the key. The first path that repeats an
    // earlier one is returned, or "" if none repeats.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    const std::string key = error ? path : canonical.string();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return path;
    }
    seen.push_back(key);
  }
  return "";
}

}  // namespace host_simulator
