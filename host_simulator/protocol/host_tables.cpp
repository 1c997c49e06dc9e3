/*
 * Builds the block of function tables handed to a plug-in and answers its calls. The constructor
 * fills every pointer-sized slot with a trap that reports a call of that offset, overwrites the
 * known slots with entries, and then makes the block active in g_active. Each entry counts itself
 * in flight, checks that it was called on a host thread and with the right handle or a non-null
 * frame, and forwards to HostServices. Problems are kept under mutex_. The destructor restores the
 * previous active block and waits until no entry call is still running.
 */
#include "host_simulator/protocol/host_tables.h"

#include <array>
#include <cstring>
#include <utility>

#include "host_simulator/bus/signal_codec.h"
#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/host_entries.h"

namespace host_simulator {
namespace {

constexpr const char* kForeignThread = " called from a thread the host did not start; ";

// Read by entries on any thread.
std::atomic<HostTables*> g_active{nullptr};
// Entry calls running now that may hold the block they found active: a block
// goes only once none does, since a plug-in's own thread may call at any time.
std::atomic<int> g_calls_in_flight{0};

// Counts an entry call while it runs.
class InFlight {
 public:
  InFlight() { ++g_calls_in_flight; }
  ~InFlight() { --g_calls_in_flight; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// The active block when the call comes from one of the host's threads; else
// the call is counted, reported and answered with null (not carried out).
HostTables* host_for(HostEntryId id) {
  // With no active block the result is null, and the caller does nothing.
  HostTables* host = HostTables::active();
  if (host != nullptr && !host->on_host_thread()) {
    host->report_foreign_call(id);
    return nullptr;
  }
  return host;
}

constexpr std::size_t kSlot = sizeof(void*);
constexpr std::size_t kSlotCount = kTableBlockSize / kSlot;
static_assert(kTableBlockSize % kSlot == 0, "the block is whole slots");

// Every slot gets its own trap so that a call names its offset.
template <std::size_t Slot>
std::intptr_t trap(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) {
  // Unlike the entries, a trap does not check the calling thread: it reports from any thread and
  // returns 0.
  const InFlight counted;
  constexpr std::size_t offset = Slot * kSlot;
  if (HostTables* host = HostTables::active()) {
    host->report("unexpected call of " + slot_name(offset));
  }
  return 0;
}

using TrapFn = std::intptr_t (*)(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);

template <std::size_t... Slots>
constexpr std::array<TrapFn, sizeof...(Slots)> make_traps(std::index_sequence<Slots...>) {
  // Expands to one distinct trap instantiation per slot index, so every slot has its own address.
  return {&trap<Slots>...};
}
constexpr std::array<TrapFn, kSlotCount> kTraps =
    make_traps(std::make_index_sequence<kSlotCount>());

HostTables* checked(void* handle, HostEntryId id) {
  HostTables* host = host_for(id);
  if (host == nullptr) {
    return nullptr;
  }
  const HostEntry& entry = host_entry(id);
  const void* expected = entry.table == HostTable::test ? host->test_handle() : host->app_handle();
  // A wrong handle is reported, but the call still goes ahead.
  if (handle != expected) {
    host->report(std::string(entry.name) + " called with a wrong handle");
  }
  return host;
}

HostTables* checked_frame(const void* frame, HostEntryId id) {
  HostTables* host = host_for(id);
  // A null frame is reported and the call dropped; a foreign-thread call was already reported by
  // host_for.
  if (host != nullptr && frame == nullptr) {
    host->report(std::string(host_entry(id).name) + " called with a null frame");
    return nullptr;
  }
  return host;
}

std::string text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

LogRecord log_record(HostEntryId entry, const char* file, const char* function, std::int32_t line,
                     const char* message, TLogLevel level) {
  return {entry, text_or_null(file),    text_or_null(function),
          line,  text_or_null(message), static_cast<std::int32_t>(level)};
}

std::int32_t app_terminate(void* handle) {
  const InFlight counted;
  if (HostTables* host = checked(handle, HostEntryId::terminate_application)) {
    host->services().terminate_application();
  }
  return 0;
}
std::int32_t app_wait(void* handle, std::int32_t time, const char* text) {
  const InFlight counted;
  if (HostTables* host = checked(handle, HostEntryId::wait)) {
    host->services().wait(time, text_or_null(text));
  }
  return 0;
}
std::int32_t app_debug_log(void* handle, const char* file, const char* function, std::int32_t line,
                           const char* message, TLogLevel level) {
  const InFlight counted;
  if (HostTables* host = checked(handle, HostEntryId::debug_log)) {
    host->services().application_log(
        log_record(HostEntryId::debug_log, file, function, line, message, level));
  }
  return 0;
}
std::int32_t test_log_info(void* handle, const char* message, TLogLevel level) {
  const InFlight counted;
  if (HostTables* host = checked(handle, HostEntryId::log_info)) {
    host->services().test_log({HostEntryId::log_info, "", "", 0, text_or_null(message),
                               static_cast<std::int32_t>(level)});
  }
  return 0;
}
std::int32_t test_debug_log_info(void* handle, const char* file, const char* function,
                                 std::int32_t line, const char* message, TLogLevel level) {
  const InFlight counted;
  if (HostTables* host = checked(handle, HostEntryId::debug_log_info)) {
    host->services().test_log(
        log_record(HostEntryId::debug_log_info, file, function, line, message, level));
  }
  return 0;
}
std::int32_t com_transmit_can(const _TCAN* frame) {
  const InFlight counted;
  if (HostTables* host = checked_frame(frame, HostEntryId::transmit_can)) {
    host->services().transmit_can(*frame);
  }
  return 0;
}
std::int32_t com_transmit_lin(const _LIN* frame) {
  const InFlight counted;
  if (HostTables* host = checked_frame(frame, HostEntryId::transmit_lin)) {
    host->services().transmit_lin(*frame);
  }
  return 0;
}
std::int32_t com_set_can_signal_value(const TMPSignalLayout* signal, std::uint8_t* data,
                                      double value) {
  const InFlight counted;
  HostTables* active = HostTables::active();
  // Checked here, not in host_for, so that a foreign caller still gets its bytes written even
  // though the host's services are not touched.
  if (active != nullptr && !active->on_host_thread()) {
    active->report_foreign_call(HostEntryId::set_can_signal_value);
    // The caller's own bytes, so writing them touches nothing of the host's.
    if (signal != nullptr && data != nullptr) {
      write_signal(*signal, data, value);
    }
    return 0;
  }
  HostTables* host = checked_frame(signal, HostEntryId::set_can_signal_value);
  // Signal and data are checked separately, so a null in either one reports a null frame and skips
  // the write.
  if (host != nullptr && checked_frame(data, HostEntryId::set_can_signal_value) != nullptr) {
    host->services().set_can_signal_value(*signal, data, value);
  }
  return 0;
}
std::int32_t com_transmit_flexray(const _TFlexRay* frame) {
  const InFlight counted;
  if (HostTables* host = checked_frame(frame, HostEntryId::transmit_flexray)) {
    host->services().transmit_flexray(*frame);
  }
  return 0;
}
std::int32_t com_transmit_ethernet(const _TEthernetHeader* frame) {
  const InFlight counted;
  if (HostTables* host = checked_frame(frame, HostEntryId::transmit_ethernet)) {
    host->services().transmit_ethernet(*frame);
  }
  return 0;
}

}  // namespace

HostTables::HostTables(HostServices& services)
    : block_(std::make_unique<TOrvTables>()),
      services_(services),
      owner_(std::this_thread::get_id()),
      previous_(g_active.load()) {
  auto* slots = reinterpret_cast<unsigned char*>(block_.get());
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    // Copies each trap's pointer bytes into its slot; this relies on a function pointer being
    // exactly one slot wide.
    std::memcpy(slots + i * kSlot, &kTraps[i], kSlot);
  }
  TOrvTables& t = *block_;
  t.app.handle = &app_handle_;
  t.app.terminate_application_fn = &app_terminate;
  t.app.wait_fn = &app_wait;
  t.app.debug_log_fn = &app_debug_log;
  t.com.transmit_can = &com_transmit_can;
  t.com.transmit_lin = &com_transmit_lin;
  t.com.set_can_signal_value = &com_set_can_signal_value;
  t.com.transmit_flexray = &com_transmit_flexray;
  t.com.transmit_ethernet = &com_transmit_ethernet;
  t.test.handle = &test_handle_;
  t.test.log_info_fn = &test_log_info;
  t.test.debug_log_info_fn = &test_debug_log_info;
  // Published only after every slot is filled, so an entry never sees a half-built block.
  g_active = this;
}

HostTables::~HostTables() {
  HostTables* self = this;
  // Restores the previous block only if this one is still active; a block that was replaced since
  // then is left in place.
  g_active.compare_exchange_strong(self, previous_);
  // A thread of the plug-in may have found this block active just before.
  while (g_calls_in_flight.load() > 0) {
    std::this_thread::yield();
  }
}

HostTables* HostTables::active() { return g_active.load(); }

std::vector<std::string> HostTables::problems() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return problems_.lines();
}

HostProblems HostTables::record() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

std::size_t HostTables::problem_total() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return problems_.total();
}

void HostTables::clear_problems() {
  const std::lock_guard<std::mutex> lock(mutex_);
  problems_.clear();
  // Clearing lets each entry's foreign-thread problem be reported once more.
  foreign_reported_.reset();
}

void HostTables::report(std::string problem, bool warning) {
  // In a host of several plug-ins, whose call it was.
  if (const std::string* plugin = current_plugin()) {
    const std::string* ability = current_ability();
    // For example "plugA (in start): unexpected call of app+16", or without the parenthesis when
    // no ability is running.
    problem = *plugin + (ability != nullptr ? " (in " + *ability + ")" : "") + ": " + problem;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  problems_.add(std::move(problem), warning);
}

void HostTables::watch_foreign_calls(std::function<void(HostEntryId)> watcher) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The watcher runs with mutex_ held, so it must not call any method here that takes mutex_,
  // because the mutex is not recursive.
  foreign_watcher_ = std::move(watcher);
}

bool HostTables::is_foreign_thread_problem(const std::string& problem) {
  // Relies on every foreign-thread problem being built with kForeignThread, as report_foreign_call
  // does.
  return problem.find(kForeignThread) != std::string::npos;
}

bool HostTables::on_host_thread() const {
  // Besides the constructing thread, any thread currently inside an ability counts as a host
  // thread.
  return std::this_thread::get_id() == owner_ || inside_ability_on_this_thread();
}

void HostTables::report_foreign_call(HostEntryId entry) {
  ++foreign_calls_;
  const auto index = static_cast<std::size_t>(entry);
  const std::lock_guard<std::mutex> lock(mutex_);
  // The watcher hears about every foreign call, while the problem list gets at most one entry per
  // entry id.
  if (foreign_watcher_) {
    foreign_watcher_(entry);
  }
  // The bitset is indexed by HostEntryId, so each entry's foreign-thread problem is added once
  // until clear_problems.
  if (!foreign_reported_.test(index)) {
    foreign_reported_.set(index);
    // The host calls a plug-in on its own threads only.
    problems_.add(std::string(host_entry(entry).name) + kForeignThread +
                      (entry == HostEntryId::set_can_signal_value
                           ? "it wrote the caller's bytes and nothing else"
                           : "the call was ignored"),
                  false);
  }
}

}  // namespace host_simulator
