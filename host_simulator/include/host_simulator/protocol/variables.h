// System variables the host keeps, exposed to a plug-in through the records
// it registered: the host fills handle, get and set into each record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host_simulator/protocol/transcript.h"

namespace host_simulator {

struct Variable {
  std::string name;
  int type_code = 0;  // 0 integer, 2 text
  std::int32_t integer = 0;
  std::string text;
};

class VariableStore {
 public:
  // Called after a variable changed, whoever changed it.
  std::function<void(const Variable&)> on_change;

  // Creates the variable (if new) and fills the plug-in's record for it.
  void bind(const VariableAbility& ability);

  Variable* find(const std::string& name);
  [[nodiscard]] const std::map<std::string, std::unique_ptr<Variable>>& all() const {
    return variables_;
  }

  // A change from the user or the plug-in; fires on_change.
  void set_integer(Variable& variable, std::int32_t value);
  void set_text(Variable& variable, const std::string& value);

  static VariableStore* active();
  VariableStore();
  ~VariableStore();
  VariableStore(const VariableStore&) = delete;
  VariableStore& operator=(const VariableStore&) = delete;

 private:
  std::map<std::string, std::unique_ptr<Variable>> variables_;
  VariableStore* previous_;
};

}  // namespace host_simulator
