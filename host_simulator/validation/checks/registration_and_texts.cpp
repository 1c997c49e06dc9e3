// Checks of registration and documentation: the transcript, refusals,
// repeats, and how long the texts handed to the host stay as they were.
#include <cstddef>

#include "checks.h"
#include "exercise.h"
#include "host_simulator/protocol/parameter_list.h"
#include "running_plugin.h"

namespace host_simulator::checks {

void registration_transcript(CheckContext& c) {
  Registered r;
  if (register_plugin(c, r)) {
    // Fails each problem the transcript of one accepted registration shows.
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
  // For each call k (counting from 0) of the accepted run, registration is refused at that call;
  // the plug-in must stop right there with result -1, so refusing the first call must leave
  // exactly one call.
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
  // A second registration of the same loaded plug-in must repeat the first's calls, result and
  // copied texts.
  if (!same_transcript(r.run, run_registration(r.plugin()), difference)) {
    c.fail(difference);
  }
}

void text_lifetime(CheckContext& c) {
  Registered r;
  if (register_plugin(c, r)) {
    // Fails each text changed_texts reports for this run.
    for (const std::string& changed : changed_texts(r.run)) {
      c.fail(changed);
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
  // Walks the documentation as function entries, each followed by its parameter entries with
  // indexes 0, 1, 2 and so on; current is the function being documented.
  const CustomFunction* current = nullptr;
  std::int32_t expected_index = 0;
  std::int32_t expected_count = 0;
  // Fails when a function's count disagrees with its parameter entries: a function announced with
  // 3 followed by two parameter entries gives "documents 2 of 3".
  auto close_function = [&] {
    if (current != nullptr && expected_index != expected_count) {
      c.fail("\"" + current->name + "\" documents " + std::to_string(expected_index) + " of " +
             std::to_string(expected_count) + " parameters");
    }
  };
  for (const DocumentationCall& call : calls) {
    for (const PassedText* t :
         {&call.function, &call.group, &call.text1, &call.text2, &call.text3}) {
      // A null text is allowed only as text3 of a function entry and as group of a parameter
      // entry.
      if (t->is_null() && (call.is_function ? t != &call.text3 : t != &call.group)) {
        c.fail("null text in the documentation of " + call.function.shown());
      }
    }
    if (!call.host_passed_back) {
      c.fail("AHost not passed back in the documentation of " + call.function.shown());
    }
    if (call.is_function) {
      close_function();
      // Looked up by the copied name; if none is found current stays null, so that function's
      // parameter entries fail below as outside their function.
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
    // A parameter entry must follow a function entry with the same name.
    if (current == nullptr || call.function.copy != current->name) {
      c.fail("parameter entry for " + call.function.shown() + " outside its function entry");
      continue;
    }
    // A wrong index fails, but expected_index still advances by one per entry.
    if (call.number != expected_index) {
      c.fail("parameter index " + std::to_string(call.number) + " of \"" + current->name +
             "\", expected " + std::to_string(expected_index));
    }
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
  // Closes the last function, which no later function entry closes.
  close_function();
}

void text_lifetime_until_unload(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  // Texts that changed at once are text-lifetime's finding; this one looks at later changes.
  RegistrationRun as_returned = r.run;
  // Works on a copy so r.run keeps the texts as they were received.
  for (RegistrationCall& call : as_returned.calls) {
    for (PassedText* t : {&call.kind, &call.name, &call.data, &call.extra}) {
      if (!t->unchanged()) {
        t->address = nullptr;  // already text-lifetime's finding; not read again
      }
    }
  }
  // Documentation texts are taken before initialize, the abilities and finalize, so they are
  // reread after all of those.
  const std::vector<DocumentationCall> docs = run_documentation(r.plugin());
  HostServices services;
  HostTables tables(services);
  // Initialize, two rounds and finalize all run, with their results unchecked, before the texts
  // are reread.
  r.plugin().initialize_miniprogram(tables.block());
  VariableStore variables;
  exercise(c, r, variables, 2);
  r.plugin().finalize_miniprogram();
  c.step("re-reading the texts just before unload");
  for (const std::string& changed : changed_texts(as_returned)) {
    c.fail(changed + " just before unload");
  }
  for (const DocumentationCall& d : docs) {
    // Every documentation text must still hold what it held when first read.
    for (const PassedText* t : {&d.function, &d.group, &d.text1, &d.text2, &d.text3}) {
      if (!t->unchanged()) {
        c.fail("documentation text " + t->shown() + " changed before unload");
      }
    }
  }
}

}  // namespace host_simulator::checks
