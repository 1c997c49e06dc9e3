// Deadlines of calls into abilities: one watchdog thread, idle while no call runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/last_line.h"

namespace host_simulator {
namespace {

using last_line::add;
using last_line::add_ability;
using last_line::add_number;
using last_line::add_step;
using last_line::finish;

// The watchdog sleeps until a call starts, then until that call's deadline; a
// call that ends in time costs two atomic stores and a clock read, nothing more.
class Watchdog {
 public:
  void started() noexcept {
    deadline_.store(now() + limit_.load(), std::memory_order_relaxed);
    generation_.fetch_add(1);  // odd: a call runs
    if (idle_.load()) {
      const std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_one();
    }
  }
  void finished() noexcept { generation_.fetch_add(1); }
  void set_limit(std::int64_t ns) {
    limit_ = ns;
    const std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_one();
  }
  [[nodiscard]] std::int64_t limit() const { return limit_; }
  void start_thread() {
    std::call_once(started_, [this] { std::thread([this] { watch(); }).detach(); });
  }
  [[nodiscard]] bool running() const { return limit_ > 0; }

 private:
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // While calls come and go, it looks again once per time limit instead of
  // being woken by each: a call that starts meanwhile has its deadline later.
  [[noreturn]] void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = generation_.load();
    for (;;) {
      const std::uint64_t generation = generation_.load();
      const std::int64_t limit = limit_.load();
      if (generation % 2 == 1 && limit > 0) {
        const std::int64_t deadline = deadline_.load(std::memory_order_relaxed);
        if (now() < deadline) {
          wake_.wait_for(lock, std::chrono::nanoseconds(deadline - now()));
        } else if (generation_.load() == generation) {
          expired();
        }
      } else if (generation != seen && limit > 0) {
        seen = generation;
        wake_.wait_for(lock, std::chrono::nanoseconds(limit));
      } else {
        idle_ = true;
        wake_.wait(lock, [&] { return generation_.load() != generation && limit_.load() > 0; });
        idle_ = false;
      }
    }
  }

  [[noreturn]] void expired() {
    last_line::start();
    const std::string* ability = current_ability();
    if (ability != nullptr) {
      add_ability(ability);
    } else {
      add("an ability");
    }
    add(" did not return within ");
    const std::int64_t ms = limit_.load() / 1000000;
    add_number(ms / 1000);
    if (ms % 1000 != 0) {
      const char fraction[4] = {'.', static_cast<char>('0' + ms % 1000 / 100),
                                static_cast<char>('0' + ms % 100 / 10), '\0'};
      add(fraction);
    }
    add(" s");
    add_step();
    finish(EndKind::timed_out, 1);
  }

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<std::int64_t> limit_{10'000'000'000};
  std::atomic<bool> idle_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::once_flag started_;
};

Watchdog& watchdog() {
  static Watchdog* dog = new Watchdog;  // never destroyed: it may outlive main's statics
  return *dog;
}
std::atomic<bool> g_watching{false};

}  // namespace

void watch_call_deadlines() {
  g_watching = true;
  if (watchdog().running()) {
    watchdog().start_thread();
  }
}

void set_call_timeout(double seconds) {
  const double ns = seconds * 1e9;
  watchdog().set_limit(ns > 0 && ns < 9e18 ? static_cast<std::int64_t>(ns) : 0);
  if (g_watching && watchdog().running()) {
    watchdog().start_thread();
  }
}

double call_timeout() { return static_cast<double>(watchdog().limit()) / 1e9; }

void call_started() noexcept {
  if (g_watching.load(std::memory_order_relaxed)) {
    watchdog().started();
  }
}

void call_finished() noexcept {
  if (g_watching.load(std::memory_order_relaxed)) {
    watchdog().finished();
  }
}

}  // namespace host_simulator
