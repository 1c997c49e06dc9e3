/*
 * Runs a plug-in's registration and documentation exports against host callbacks that record each
 * call instead of acting on it. During a run, g_recorder points at a Recorder on the stack, and
 * the callbacks append to it. Each passed text keeps its address and a copy of its contents taken
 * at call time. changed_texts can then report strings the plug-in altered after passing them, as
 * long as they are still readable at those addresses.
 */
#include "host_simulator/protocol/registration.h"

#include <cstring>

namespace host_simulator {
namespace {

// The recorder of the registration in progress. Callbacks reach it through
// g_recorder; its address is also passed as AHost, a sentinel each callback
// checks came back unchanged.
struct Recorder {
  RegistrationRun run;
  std::optional<std::size_t> refuse_at;
  std::vector<DocumentationCall> documentation;
};
Recorder* g_recorder = nullptr;

// A null text keeps a null address and an empty copy, and unchanged counts it as unchanged.
PassedText take(const char* text) {
  PassedText t;
  t.address = text;
  if (text != nullptr) {
    t.copy = text;
  }
  return t;
}

std::int32_t on_register(void* host, const char* kind, const char* name, const char* data,
                         std::intptr_t value, const char* extra) {
  Recorder* recorder = g_recorder;
  RegistrationCall call;
  call.host_passed_back = host == recorder;
  call.kind = take(kind);
  call.name = take(name);
  call.data = take(data);
  call.value = value;
  call.extra = take(extra);
  const std::size_t index = recorder->run.calls.size();
  recorder->run.calls.push_back(std::move(call));
  // Only the call whose zero-based index equals refuse_at gets 0 (refused). With refuse_at 2, the
  // third registration is refused and every other call gets 1.
  return recorder->refuse_at && *recorder->refuse_at == index ? 0 : 1;
}

std::int32_t on_document_function(void* host, const char* function, const char* group,
                                  const char* text1, const char* text2, std::int32_t count) {
  DocumentationCall call;
  call.is_function = true;
  call.host_passed_back = host == g_recorder;
  call.function = take(function);
  call.group = take(group);
  call.text1 = take(text1);
  call.text2 = take(text2);
  call.number = count;
  g_recorder->documentation.push_back(std::move(call));
  return 1;
}

std::int32_t on_document_parameter(void* host, std::int32_t index, const char* function,
                                   const char* parameter, std::int32_t flag, const char* type,
                                   const char* text) {
  DocumentationCall call;
  call.host_passed_back = host == g_recorder;
  call.function = take(function);
  call.text1 = take(parameter);
  call.text2 = take(type);
  call.text3 = take(text);
  call.number = index;
  call.flag = flag;
  g_recorder->documentation.push_back(std::move(call));
  return 1;
}

}  // namespace

// Compares the text now at the address with the copy taken when it was passed.
bool PassedText::unchanged() const {
  return address == nullptr || std::strcmp(address, copy.c_str()) == 0;
}

RegistrationRun run_registration(const PluginExports& plugin,
                                 std::optional<std::size_t> refuse_at) {
  Recorder recorder;
  recorder.refuse_at = refuse_at;
  // Restoring the previous recorder afterwards leaves any outer run's recorder in place.
  Recorder* previous = g_recorder;
  g_recorder = &recorder;
  recorder.run.result = plugin.retrieve_mp_abilities(&recorder, &on_register);
  g_recorder = previous;
  // The result is moved out of the local Recorder before that Recorder goes out of scope.
  return std::move(recorder.run);
}

std::vector<DocumentationCall> run_documentation(const PluginExports& plugin) {
  Recorder recorder;
  Recorder* previous = g_recorder;
  g_recorder = &recorder;
  // The documentation callbacks answer 1 to every call.
  plugin.write_api_document_auto(&recorder, &on_document_function, &on_document_parameter);
  g_recorder = previous;
  return std::move(recorder.documentation);
}

std::vector<std::string> changed_texts(const RegistrationRun& run) {
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    const RegistrationCall& c = run.calls[i];
    for (const PassedText* t : {&c.kind, &c.name, &c.data, &c.extra}) {
      if (!t->unchanged()) {
        // Calls are numbered from 1. Reading address is possible because a null address always
        // counts as unchanged.
        changed.push_back("call " + std::to_string(i + 1) + ": text " + t->shown() +
                          " now reads \"" + std::string(t->address) + "\"");
      }
    }
  }
  return changed;
}

}  // namespace host_simulator
