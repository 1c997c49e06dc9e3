/*
 * Connects attached plug-in sessions to a simulated CAN bus that also carries a DiagnosticEcu.
 * Frames the bus hands to plugin_receiver reach each session's can_rx callbacks, and frames a
 * plug-in transmits pass its can_pretx callbacks before going onto the bus. Variable changes,
 * shortcuts and step functions reach their callbacks by variable name, by keys or after each
 * advance. Each callback reached here runs inside a PluginScope for its session and through
 * call_ability under its name. Log records are stamped with bus time and trace position, shown to
 * listeners, then stored.
 */
#include "host_simulator/bus/simulated_host.h"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "host_simulator/bus/signal_codec.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/host_tables.h"

namespace host_simulator {
namespace {

constexpr std::int32_t kDiagnosticRequestId = 0x7C1;
constexpr std::int32_t kDiagnosticResponseId = 0x7C9;

// Turns a stored integer address into a function pointer; each caller names the signature for its
// kind of callback.
template <class Fn>
Fn callback_at(std::intptr_t address) {
  return reinterpret_cast<Fn>(address);
}

// The key a shortcut callback is told about: the last character of the combination.
std::int32_t key_code(const std::string& keys) {
  // "ctrl+s" gives 's'; the cast through unsigned char keeps bytes above 127 positive.
  return keys.empty() ? 0 : static_cast<unsigned char>(keys.back());
}

}  // namespace

DiagnosticEcu::Record SimulatedHost::default_record() {
  // Reads as MCU version "105" and DSP version "2024071".
  const char* text = "1052024071000000";
  DiagnosticEcu::Record record{};
  std::memcpy(record.data(), text, record.size());
  return record;
}

SimulatedHost::SimulatedHost()
    : ecu_(kDiagnosticRequestId, kDiagnosticResponseId, default_record()) {
  bus_.attach(ecu_);
  bus_.plugin_receiver = [this](const _TCAN& frame) { deliver_to_plugin(frame); };
}

// Only a pointer is kept, so a session must stay alive while the host can call into it. Attaching
// also replaces the on_change handler of its variables.
void SimulatedHost::attach(Session& session) {
  sessions_.push_back(&session);
  session.variables().on_change = [this](const Variable& v) { on_variable_changed(v); };
}

void SimulatedHost::deliver_to_plugin(const _TCAN& frame) {
  for (const Session* session : sessions_) {
    const PluginScope plugin(session->named());
    for (const FrameCallback& callback : session->description().can_rx) {
      if (callback.can_id == frame.id) {
        // A fresh copy is made for each matching callback, so what one callback changes reaches
        // neither the host's frame nor the next callback.
        _TCAN copy = frame;  // the host's frame, lent for the call
        call_ability(callback.name,
                     [&] { callback_at<void (*)(const _TCAN*)>(callback.address)(&copy); });
      }
    }
  }
}

void SimulatedHost::on_variable_changed(const Variable& variable) {
  for (const Session* session : sessions_) {
    const PluginScope plugin(session->named());
    for (const VarChangeCallback& callback : session->description().var_change) {
      if (callback.variable == variable.name) {
        call_ability(callback.name, [&] { callback_at<void (*)()>(callback.address)(); });
      }
    }
  }
}

// Step functions run once per advance, after the bus has covered the whole duration.
void SimulatedHost::advance(BusTime duration) {
  bus_.advance(duration);
  call_step_functions();
}

void SimulatedHost::call_step_functions() {
  for (const Session* session : sessions_) {
    const PluginScope plugin(session->named());
    if (const std::intptr_t step = session->description().step; step != 0) {
      call_ability("step", [&] { callback_at<void (*)()>(step)(); });
    }
  }
}

bool SimulatedHost::press(const std::string& keys, std::string& error) {
  int called = 0;
  for (const Session* session : sessions_) {
    const PluginScope plugin(session->named());
    for (const ShortcutCallback& callback : session->description().shortcuts) {
      // Keys match as exact strings. Every matching callback in every session is called, and the
      // press fails only when none was.
      if (callback.keys == keys) {
        call_ability(callback.name, [&] {
          callback_at<void (*)(std::int32_t)>(callback.address)(key_code(keys));
        });
        ++called;
      }
    }
  }
  if (called == 0) {
    error = "no shortcut callback is registered for " + keys;
  }
  return called > 0;
}

bool SimulatedHost::set_variable(const std::string& name, const std::string& value,
                                 std::string& error) {
  Session* session = sessions_.empty() ? nullptr : sessions_.front();  // the variables are shared
  Variable* variable = session != nullptr ? session->variables().find(name) : nullptr;
  if (variable == nullptr) {
    error = "no variable " + name + " is registered";
    return false;
  }
  // type_code 0 marks an integer variable; any other code takes the text as given.
  if (variable->type_code == 0) {
    try {
      std::size_t used = 0;
      // Base 0 and a whole-string parse: "0x7FFFFFFF" is accepted, but "2147483648" and "12a" are
      // not. The out_of_range thrown here shares the catch's message.
      const long long number = std::stoll(value, &used, 0);
      if (used != value.size() || number < INT32_MIN || number > INT32_MAX) {
        throw std::out_of_range(value);
      }
      session->variables().set_integer(*variable, static_cast<std::int32_t>(number));
    } catch (const std::exception&) {
      error = name + " is an integer variable; '" + value + "' is not a 32-bit integer";
      return false;
    }
  } else {
    session->variables().set_text(*variable, value);
  }
  return true;
}

std::optional<std::int32_t> SimulatedHost::call(const std::string& function,
                                                const std::vector<std::string>& words,
                                                std::string& error) {
  return call_custom(sessions_, function, words, error);
}

void SimulatedHost::transmit(const _TCAN& frame) {
  _TCAN outgoing = frame;
  // Each plug-in's callbacks see the frame as the one loaded before it left it.
  for (const Session* session : sessions_) {
    const PluginScope plugin(session->named());
    for (const FrameCallback& callback : session->description().can_pretx) {
      if (callback.can_id == outgoing.id) {
        call_ability(callback.name,
                     [&] { callback_at<void (*)(_TCAN*)>(callback.address)(&outgoing); });
      }
    }
  }
  // Unlike receive, this passes no &other_nodes_.
  bus_.send_now(outgoing, nullptr);
}

void SimulatedHost::terminate_application() { ++terminate_requests_; }

void SimulatedHost::wait(std::int32_t time, const std::string& text) {
  waits_.emplace_back(time, text);
  // Unlike advance, a wait calls no step functions.
  bus_.advance(static_cast<BusTime>(time) * kWaitUnit);
}

void SimulatedHost::application_log(const LogRecord& record) {
  // Time, trace count and next mark are taken at the moment of logging; listeners see the entry
  // before it is moved into the log.
  TimedLog entry{bus_.now(), record, bus_.traced_count(), bus_.next_mark()};
  for (LogListener* listener : log_listeners_) {
    listener->on_log("application log", entry);
  }
  application_log_.add(std::move(entry));
}

void SimulatedHost::test_log(const LogRecord& record) {
  TimedLog entry{bus_.now(), record, bus_.traced_count(), bus_.next_mark()};
  for (LogListener* listener : log_listeners_) {
    listener->on_log("test log", entry);
  }
  test_log_.add(std::move(entry));
}

void SimulatedHost::receive(const _TCAN& frame) { bus_.send_now(frame, &other_nodes_); }

bool SimulatedHost::replay(const std::string& path, std::string& error) {
  auto replay = std::make_shared<Replay>();
  if (!replay->open(path, error)) {
    return false;
  }
  // this-> is needed because the local shared pointer named replay hides the member function.
  this->replay(std::move(replay));
  return true;
}

void SimulatedHost::replay(std::shared_ptr<Replay> opened) {
  opened->start_at(bus_.now());
  bus_.add_source(*opened);
  // replays_ holds the shared pointer, which keeps alive the object handed to add_source.
  replays_.push_back(std::move(opened));
}

void SimulatedHost::finish_replays() {
  for (const auto& replay : replays_) {
    // Frames due now count too: a recording of one frame at its start ends where it began.
    if (replay->end_time() >= bus_.now()) {
      // The bus only moves forward, so a replay whose end already lies behind the bus time is
      // skipped; no step functions are called.
      bus_.advance(replay->end_time() - bus_.now());
    }
  }
}

void SimulatedHost::transmit_can(const _TCAN& frame) { transmit(frame); }

void SimulatedHost::set_can_signal_value(const TMPSignalLayout& signal, std::uint8_t* data,
                                         double value) {
  // The bits go in as they always have; the author learns that they were cut,
  // from the log and from the session's host problems.
  std::string misfit = signal_misfit(signal, value);
  if (!misfit.empty()) {
    if (HostTables* tables =
            !sessions_.empty() ? &sessions_.front()->tables() : HostTables::active()) {
      tables->report(misfit, true);
    }
    // Through application_log: its place among the frames and the log listeners with it.
    application_log(
        {HostEntryId::set_can_signal_value, "", "", 0, std::move(misfit), kHostLogLevel});
  }
  write_signal(signal, data, value);
}

}  // namespace host_simulator
