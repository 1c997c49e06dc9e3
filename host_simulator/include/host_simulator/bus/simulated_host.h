// The host's side of a running plug-in: its variables, shortcuts, logs and a
// CAN bus with a simulated control unit, all in virtual time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_simulator/bus/can_bus.h"
#include "host_simulator/bus/diagnostic_ecu.h"
#include "host_simulator/bus/kept_log.h"
#include "host_simulator/bus/replay.h"
#include "host_simulator/protocol/host_services.h"
#include "host_simulator/protocol/session.h"

namespace host_simulator {

// Sees each line of the application log ("application log") and the test log
// ("test log") as it is written, also past what the logs keep.
class LogListener {
 public:
  virtual ~LogListener() = default;
  virtual void on_log(const char* log, const TimedLog& entry) = 0;
};

class SimulatedHost : public HostServices {
 public:
  SimulatedHost();

  // Connects the session's registered callbacks to the bus, the variables and
  // the keys. Several plug-ins are attached in load order, sharing the
  // variables (Session::open beside the first): each callback then runs in that order.
  void attach(Session& session);
  [[nodiscard]] const std::vector<Session*>& sessions() const { return sessions_; }

  CanBus& bus() { return bus_; }
  DiagnosticEcu& ecu() { return ecu_; }

  // What a user does. Each answers false, with `error` set, when it cannot.
  bool press(const std::string& keys, std::string& error);
  bool set_variable(const std::string& name, const std::string& value, std::string& error);
  // A custom function by its name, or as "Plugin:Name" where two plug-ins offer that name.
  std::optional<std::int32_t> call(const std::string& function,
                                   const std::vector<std::string>& words, std::string& error);
  // Through the pre-transmit callbacks of its identifier, then onto the bus.
  void transmit(const _TCAN& frame);
  // A frame from another node: onto the bus now, to the receive callbacks of its identifier.
  void receive(const _TCAN& frame);
  // Lets `duration` of virtual time pass, then calls every plug-in's step function once.
  void advance(BusTime duration);
  // Each plug-in's step function, in load order, as the host calls them while time passes.
  void call_step_functions();
  // Plays a candump log back from now on, as frames from other nodes, while time passes.
  bool replay(const std::string& path, std::string& error);
  // The same with a log opened (and so checked) beforehand, not yet started.
  void replay(std::shared_ptr<Replay> opened);
  // Lets time pass until every replay has sent its last frame.
  void finish_replays();
  [[nodiscard]] const std::vector<std::shared_ptr<Replay>>& replays() const { return replays_; }

  void add_log_listener(LogListener& listener) { log_listeners_.push_back(&listener); }
  void remove_log_listener(LogListener& listener) {
    log_listeners_.erase(std::remove(log_listeners_.begin(), log_listeners_.end(), &listener),
                         log_listeners_.end());
  }

  [[nodiscard]] const KeptLog& application_log() const { return application_log_; }
  [[nodiscard]] const KeptLog& test_log() const { return test_log_; }
  // Past this many lines a log keeps its first and newest halves (0: every line).
  void limit_logs(std::size_t lines) {
    application_log_.set_limit(lines);
    test_log_.set_limit(lines);
  }
  [[nodiscard]] bool terminated() const { return terminate_requests_ > 0; }
  [[nodiscard]] int terminate_requests() const { return terminate_requests_; }
  // Calls of `wait`, as (time, text).
  [[nodiscard]] const std::vector<std::pair<std::int32_t, std::string>>& waits() const {
    return waits_;
  }

  // HostServices: the entries a plug-in calls.
  void terminate_application() override;
  void wait(std::int32_t time, const std::string& text) override;
  void application_log(const LogRecord& record) override;
  void test_log(const LogRecord& record) override;
  void transmit_can(const _TCAN& frame) override;
  void set_can_signal_value(const TMPSignalLayout& signal, std::uint8_t* data,
                            double value) override;

  // The level of the host's own lines in the application log (a value the
  // signal setter could not place); their entry is set_can_signal_value.
  static constexpr std::int32_t kHostLogLevel = 2;
  // wait(time): time counts in milliseconds.
  static constexpr BusTime kWaitUnit = kMillisecond;
  // The record the control unit answers with unless told otherwise.
  static DiagnosticEcu::Record default_record();

 private:
  void deliver_to_plugin(const _TCAN& frame);
  void on_variable_changed(const Variable& variable);

  // The bus's other participants, beyond the control unit: they only send.
  struct OtherNodes : BusNode {
    void on_frame(const _TCAN& /*frame*/, CanBus& /*bus*/) override {}
  };

  CanBus bus_;
  DiagnosticEcu ecu_;
  OtherNodes other_nodes_;
  std::vector<std::shared_ptr<Replay>> replays_;
  std::vector<Session*> sessions_;
  std::vector<LogListener*> log_listeners_;
  KeptLog application_log_;
  KeptLog test_log_;
  std::vector<std::pair<std::int32_t, std::string>> waits_;
  int terminate_requests_ = 0;
};

}  // namespace host_simulator
