/*
 * Keeps the host's copy of plugin variables and points each plugin variable record at getter and
 * setter functions that read and write that copy. The most recently constructed store is the
 * active one, reached through a global by the plugin-facing setters. Those setters route writes
 * through set_integer or set_text, so on_change fires. Destroying the active store restores the
 * one active before it, while destroying any other store leaves the global untouched.
 */
#include "host_simulator/protocol/variables.h"

#include "framework/records.h"

namespace host_simulator {
namespace {

VariableStore* g_active = nullptr;

// Getters read the Variable straight through the handle and need no active store.
std::int32_t int_get(void* handle) { return static_cast<Variable*>(handle)->integer; }
// Setters always return 0 and drop the write when no store is active.
std::int32_t int_set(void* handle, std::int32_t value) {
  if (VariableStore* store = VariableStore::active()) {
    store->set_integer(*static_cast<Variable*>(handle), value);
  }
  return 0;
}
const char* text_get(void* handle) { return static_cast<Variable*>(handle)->text.c_str(); }
std::int32_t text_set(void* handle, const char* text) {
  VariableStore* store = VariableStore::active();
  if (store != nullptr && text != nullptr) {
    store->set_text(*static_cast<Variable*>(handle), text);  // copied: the text is the caller's
  }
  return 0;
}

}  // namespace

VariableStore::VariableStore() : previous_(g_active) { g_active = this; }
VariableStore::~VariableStore() {
  if (g_active == this) {
    g_active = previous_;
  }
}
VariableStore* VariableStore::active() { return g_active; }

void VariableStore::bind(const VariableAbility& ability) {
  // operator[] creates an empty slot for a new name. A name bound again keeps its first Variable
  // and type code, and its new record is pointed at that same Variable.
  auto& slot = variables_[ability.name];
  if (!slot) {
    slot = std::make_unique<Variable>();
    slot->name = ability.name;
    slot->type_code = ability.type_code;
  }
  if (ability.record == nullptr) {
    return;
  }
  // Type code 0 gets the integer record; any other code, such as 2 from the transcript, is treated
  // as a text record.
  if (ability.type_code == 0) {
    auto* record = static_cast<_TMPVarInt*>(ability.record);
    record->handle = slot.get();
    record->get_fn = &int_get;
    record->set_fn = &int_set;
  } else {
    auto* record = static_cast<_TMPVarString*>(ability.record);
    record->handle = slot.get();
    record->get_fn = &text_get;
    record->set_fn = &text_set;
  }
}

Variable* VariableStore::find(const std::string& name) {
  auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : it->second.get();
}

void VariableStore::set_integer(Variable& variable, std::int32_t value) {
  variable.integer = value;
  if (on_change) {
    on_change(variable);
  }
}

void VariableStore::set_text(Variable& variable, const std::string& value) {
  variable.text = value;
  if (on_change) {
    on_change(variable);
  }
}

}  // namespace host_simulator
