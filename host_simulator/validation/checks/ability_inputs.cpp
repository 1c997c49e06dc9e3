// Checks of what custom functions do with their inputs: filters accept,
// const inputs stay as they were, reads stay within the buffer.
#include <algorithm>
#include <cstring>

#include "checks.h"
#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/validation/guarded_buffer.h"
#include "host_simulator/validation/protected_memory.h"
#include "running_plugin.h"

namespace host_simulator::checks {

// Frame filters answer 1 for any record, also a null one.
void filters_accept(CheckContext& c) {
  Registered r;
  if (!register_plugin(c, r)) {
    return;
  }
  bool any = false;
  for (const CustomFunction& f : r.description.custom_functions) {
    if (!f.parameters_known || f.parameters.size() != 1 || record_size(f.parameters[0].type) == 0) {
      continue;
    }
    any = true;
    std::vector<std::uint8_t> record = c.bytes(record_size(f.parameters[0].type));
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
    const std::size_t record = record_size(f.parameters[0].type);
    if (record == 0 && (f.parameters.size() != 2 || is_address(f.parameters[1].type))) {
      continue;  // a byte buffer needs its length next to it
    }
    any = true;
    for (int round = 0; round < 8; ++round) {
      const std::size_t length = record != 0 ? record : c.random() % 256;
      const std::vector<std::uint8_t> input = c.bytes(record != 0 ? record : length + 16);
      // On a read-only page a write faults at once; the copy shows writes when it cannot.
      ProtectedMemory page(input.size());
      std::uint8_t* where = page.valid() ? page.data() : nullptr;
      std::vector<std::uint8_t> fallback;
      if (where != nullptr) {
        std::memcpy(where, input.data(), input.size());
        page.make_read_only();
      } else {
        fallback = input;
        where = fallback.data();
      }
      std::vector<Argument> arguments(f.parameters.size());
      arguments[0].address = reinterpret_cast<std::uintptr_t>(where);
      if (arguments.size() == 2) {
        arguments[1].value = static_cast<std::int64_t>(length);
      }
      c.step("calling " + f.name + " with its const " + f.parameters[0].name +
             " on a read-only page (a write there faults)");
      std::string error;
      if (!call_custom_function(f, arguments, error)) {
        c.fail(error);
        return;
      }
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
    if (!f.parameters_known || p.empty() || p.size() > 2 || !is_address(p[0].type)) {
      continue;
    }
    const std::size_t record = record_size(p[0].type);
    if ((record == 0) != (p.size() == 2 && !is_address(p[1].type))) {
      continue;  // a record alone, or a byte buffer with its length next to it
    }
    any = true;
    const std::size_t longest = p.size() == 2 && p[1].type == ParameterType::u8 ? 255 : 1024;
    std::size_t worst = 0;
    std::string where;
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                                     c.random() % (longest + 1)}) {
      const std::size_t size = record != 0 ? record : length;
      GuardedBuffer buffer(size);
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
        GuardedBuffer::Watch watch(buffer);
        call_custom_function(f, arguments, error);
      }
      if (buffer.touched_past_end() > worst) {
        worst = buffer.touched_past_end();
        where = std::to_string(size) + "-byte " + p[0].name;
      }
      if (record != 0) {
        break;
      }
    }
    if (worst != 0) {
      c.warn("\"" + f.name + "\" read past the end of a " + where + " (first at byte " +
             std::to_string(worst) + " past it; parameters: " + f.parameter_text + ")");
    }
  }
  if (!any && !c.failed()) {
    c.skip("no custom function takes a buffer or a frame record");
  }
}

}  // namespace host_simulator::checks
