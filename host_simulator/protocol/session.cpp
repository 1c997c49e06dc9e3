#include "host_simulator/protocol/session.h"

#include <set>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/call_arguments.h"
#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/thread_census.h"

namespace host_simulator {

Session::Session(std::unique_ptr<PluginLibrary> library, HostServices& services)
    : library_(std::move(library)), tables_(services) {}

Session::~Session() {
  if (library_) {
    static const std::string kName = "finalize_miniprogram";
    try {
      call_ability(kName, [&] { library_->exports().finalize_miniprogram(); });
    } catch (const AbilityFault&) {  // a destructor cannot report it; the plug-in goes anyway
    }
    std::set<OsThreadId> now;
    if (tables_.foreign_calls() > 0 || !running_threads(now) || now.size() > threads_at_start_) {
      // A thread the plug-in started may run on: unloading its code under it
      // would crash the host, so the code stays till the process ends.
      static_cast<void>(library_.release());
    }
  }
}

std::unique_ptr<Session> Session::open(const std::string& path, HostServices& services,
                                       std::string& error) {
  auto library = PluginLibrary::load(path, error);
  if (!library) {
    return nullptr;
  }
  std::unique_ptr<Session> session(new Session(std::move(library), services));
  static const std::string kRetrieve = "retrieve_mp_abilities";
  static const std::string kInitialize = "initialize_miniprogram";
  const RegistrationRun run =
      call_ability(kRetrieve, [&] { return run_registration(session->plugin()); });
  if (run.result < 0) {
    error = "plug-in '" + path + "' answered " + std::to_string(run.result) +
            " to a registration that accepted every entry";
    return nullptr;
  }
  TranscriptReading reading = read_transcript(run);
  session->description_ = std::move(reading.description);
  session->registration_problems_ = std::move(reading.problems);
  for (const VariableAbility& variable : session->description_.variables) {
    session->variables_.bind(variable);
  }
  call_ability(kInitialize,
               [&] { session->plugin().initialize_miniprogram(session->tables_.block()); });
  std::set<OsThreadId> threads;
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
  const auto arguments = parse_call_arguments(*f, words, error);
  if (!arguments) {
    return std::nullopt;
  }
  return call_custom_function(*f, arguments->arguments, error);
}

}  // namespace host_simulator
