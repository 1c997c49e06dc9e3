// Calls into a plug-in's abilities, named while they run. An exception that
// escapes an ability becomes an AbilityFault naming it; a crash, a call past
// its deadline or an exit inside one, once report_crashes() was called, ends
// the process with one line naming the ability and the user's step that led
// to it (fault_report.h).
#pragma once

#include <stdexcept>
#include <string>

namespace host_simulator {

// An exception that escaped an ability; `detail` is its own text, if it had one.
class AbilityFault : public std::runtime_error {
 public:
  AbilityFault(const std::string& ability, const std::string& detail)
      : std::runtime_error(ability + " let an exception out" + (detail.empty() ? "" : ": ") +
                           detail),
        ability_(ability),
        detail_(detail) {}
  [[nodiscard]] const std::string& ability() const { return ability_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }

 private:
  std::string ability_;
  std::string detail_;
};

// Names the ability running while it lives; scopes nest (a callback that sends
// a frame runs the pre-transmit callbacks inside it). The outermost one is the
// call that has a deadline.
class AbilityScope {
 public:
  explicit AbilityScope(const std::string& ability);
  ~AbilityScope();
  AbilityScope(const AbilityScope&) = delete;
  AbilityScope& operator=(const AbilityScope&) = delete;

 private:
  const std::string* previous_;
};

// The innermost ability running now, or null; safe to read in a crash handler.
const std::string* current_ability();

// Names the plug-in the host calls into while it lives, in a host of several
// (scopes nest as abilities do); null names none, as in a host of one.
class PluginScope {
 public:
  explicit PluginScope(const std::string* plugin);
  ~PluginScope();
  PluginScope(const PluginScope&) = delete;
  PluginScope& operator=(const PluginScope&) = delete;

 private:
  const std::string* previous_;
};

// The plug-in named by the innermost PluginScope, or null; safe to read in a crash handler.
const std::string* current_plugin();
// "Plugin:ability" while a plug-in is named, else the ability alone.
std::string qualified_ability(const std::string& ability);

// Whether the calling thread is inside a call the host made into the plug-in:
// a thread the host calls the plug-in on.
bool inside_ability_on_this_thread();

// Where in the user's steps the run is, such as "at scenario line 4 (press Ctrl+R)";
// null for nowhere. The text must live until it is replaced.
void set_current_step(const std::string* step);
const std::string* current_step();

// What an escaped exception is reported with, naming the current step:
// "on_shortcut_X let an exception out at scenario line 2 (press Ctrl+X): what".
std::string fault_line(const AbilityFault& fault);

template <class Fn>
auto call_ability(const std::string& name, Fn&& fn) -> decltype(fn()) {
  const AbilityScope scope(name);
  try {
    return fn();
  } catch (const AbilityFault&) {
    throw;  // already named by the ability it escaped from
  } catch (const std::exception& e) {
    throw AbilityFault(qualified_ability(name), e.what());
  } catch (...) {
    throw AbilityFault(qualified_ability(name), "");
  }
}

}  // namespace host_simulator
