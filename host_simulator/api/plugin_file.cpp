// A plug-in file asked about itself: its registration and its documentation,
// each recorded call by call, without starting it.
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/plugin_library.h"
#include "host_simulator/protocol/registration.h"
#include "mp64/simulator.h"

namespace mp64 {
namespace hs = host_simulator;
namespace {

// Copies the host-side text and keeps whether it was null, so a null and an empty text stay
// distinct.
PassedText passed(const hs::PassedText& text) { return {text.copy, text.is_null()}; }

// Runs fn as the named ability through call_ability. Only an AbilityFault is turned into an
// AbilityError carrying the fault's line and the ability; any other exception passes through
// unchanged.
template <class Fn>
auto asked(const std::string& ability, Fn&& fn) -> decltype(fn()) {
  try {
    return hs::call_ability(ability, fn);
  } catch (const hs::AbilityFault& fault) {
    throw AbilityError(hs::fault_line(fault), fault.ability());
  }
}

}  // namespace

// Holds the loaded library behind a pointer, so the public class needs no host-simulator headers.
struct PluginFile::State {
  std::unique_ptr<hs::PluginLibrary> library;
};

// A library that fails to load throws Error with the loader's message, so a constructed PluginFile
// always has a library.
PluginFile::PluginFile(const std::string& path) : state_(std::make_unique<State>()) {
  std::string error;
  state_->library = hs::PluginLibrary::load(path, error);
  if (!state_->library) {
    throw Error(error);
  }
}

PluginFile::~PluginFile() = default;

// Calls the plug-in's registration export under the guard, then copies the result and each
// recorded call, in the order the plug-in made them.
Registration PluginFile::registration() {
  const hs::RegistrationRun run = asked(
      "retrieve_mp_abilities", [&] { return hs::run_registration(state_->library->exports()); });
  Registration registration{run.result, {}};
  registration.calls.reserve(run.calls.size());
  for (const hs::RegistrationCall& c : run.calls) {
    registration.calls.push_back({passed(c.kind), passed(c.name), passed(c.data), c.value});
  }
  return registration;
}

// Same for the documentation export. Function and parameter entries stay interleaved as the
// plug-in sent them.
std::vector<DocumentationCall> PluginFile::documentation() {
  const std::vector<hs::DocumentationCall> run = asked(
      "write_api_document_auto", [&] { return hs::run_documentation(state_->library->exports()); });
  std::vector<DocumentationCall> calls;
  calls.reserve(run.size());
  for (const hs::DocumentationCall& d : run) {
    calls.push_back({d.is_function, passed(d.function), passed(d.group), passed(d.text1),
                     passed(d.text2), d.number});
  }
  return calls;
}

}  // namespace mp64
