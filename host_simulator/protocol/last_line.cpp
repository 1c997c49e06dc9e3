/*
 * Builds one fixed-size message line piece by piece. On a fatal end, it hands the line to an
 * optional last-words callback, writes it to standard error and exits at once. Callers call start,
 * then add texts, numbers, the plug-in-qualified ability and the current step, and end with
 * finish. All pieces land in one static buffer that every function here shares, so only one line
 * is under construction at a time.
 */
#include "host_simulator/protocol/last_line.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/console_capture.h"

namespace host_simulator::last_line {
namespace {

void (*g_last_words)(const FatalEnd&) = nullptr;
std::atomic<bool> g_ending{false};
char g_line[2048];
std::size_t g_length = 0;

}  // namespace

void set_last_words(void (*last_words)(const FatalEnd&)) { g_last_words = last_words; }

void start() {
  g_length = 0;
  g_line[0] = '\0';
}

void add(const char* text, std::size_t n) {
  // Copying stops while one byte is still free for the terminator, so an overlong line is cut
  // without notice at 2047 characters.
  for (std::size_t i = 0; i < n && g_length + 1 < sizeof g_line; ++i) {
    g_line[g_length++] = text[i];
  }
  g_line[g_length] = '\0';
}
void add(const char* text) { add(text, std::strlen(text)); }
void add(const std::string* text) { add(text->data(), text->size()); }
void add_number(long long value) {
  char digits[24];
  std::size_t n = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic gives the magnitude even for the lowest long long, whose
  // signed negation would overflow.
  auto magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                            : static_cast<unsigned long long>(value);
  // Digits are produced least significant first and then added back in reverse, so 120 is stored
  // as "021" and added as "120". The do loop makes zero yield a single '0'.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    add("-");
  }
  while (n > 0) {
    add(&digits[--n], 1);
  }
}

void add_ability(const std::string* ability) {
  if (const std::string* plugin = current_plugin()) {
    add(plugin);
    add(":");
  }
  add(ability);
}

void add_step() {
  if (const std::string* step = current_step()) {
    add(" ");
    add(step);
  }
}

// Writes the last words and the line, then leaves without running anything of the plug-in.
[[noreturn]] void finish(EndKind kind, int status) {
  // A second fault while ending (a plug-in thread, the last words themselves) just ends.
  if (g_ending.exchange(true)) {
    // _Exit skips atexit handlers and static destructors, so no plug-in code runs on this path
    // either.
    std::_Exit(status);
  }
  const std::string* ability = current_ability();
  drain_plugin_console();
  if (g_last_words != nullptr) {
    g_last_words({kind, ability != nullptr ? ability->c_str() : nullptr, g_line, status});
  }
  // 16 is the byte count of "host-simulator: " without its terminator.
  write_all(2, "host-simulator: ", 16);
  write_all(2, g_line, g_length);
  write_all(2, "\n", 1);
  std::_Exit(status);
}

}  // namespace host_simulator::last_line
