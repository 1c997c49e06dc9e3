#include "host_simulator/bus/scenario.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "host_simulator/protocol/call_arguments.h"

namespace host_simulator {
namespace {

std::optional<std::int64_t> parse_integer(const std::string& word, int base) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(word, &used, base);
    if (used == word.size() && !word.empty()) {
      return value;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    text += words[i];
  }
  return text;
}

bool parse_identifier(const std::string& word, std::int32_t& id, std::string& error) {
  const auto value = parse_integer(word, 16);
  if (!value || *value < 0 || *value > 0x1FFFFFFF) {
    error = "'" + word + "' is not a CAN identifier in hexadecimal (up to 1FFFFFFF)";
    return false;
  }
  id = static_cast<std::int32_t>(*value);
  return true;
}

bool is_absolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() > 1 && path[1] == ':');  // a Windows drive
}

bool parse_send(ScenarioStep& step, std::string& error) {
  if (step.words.empty()) {
    error = "send and receive need an identifier and data bytes";
    return false;
  }
  std::int32_t id = 0;
  if (!parse_identifier(step.words[0], id, error)) {
    return false;
  }
  const auto bytes = parse_hex_bytes(joined(step.words, 1));
  if (!bytes || bytes->size() > 8) {
    error = "send and receive take up to eight data bytes in hexadecimal";
    return false;
  }
  step.frame.init_w_std_id(id, static_cast<int>(bytes->size()));
  step.frame.set_is_std(id <= 0x7FF);
  step.frame.set_is_tx(true);
  std::copy(bytes->begin(), bytes->end(), step.frame.data);
  return true;
}

bool parse_expect_frame(ScenarioStep& step, std::string& error) {
  if (step.words.size() < 2) {
    error = "expect frame needs an identifier and data bytes";
    return false;
  }
  std::int32_t id = 0;
  if (!parse_identifier(step.words[1], id, error)) {
    return false;
  }
  step.frame.init_w_std_id(id, 0);
  const std::string digits = joined(step.words, 2);
  if (digits.size() % 2 != 0 || digits.size() > 16) {
    error = "expect frame takes up to eight bytes, two hex digits or XX each";
    return false;
  }
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    if (pair == "XX" || pair == "xx") {
      step.pattern.push_back(-1);
      continue;
    }
    const auto byte = parse_hex_bytes(pair);
    // Exactly two hex digits: the byte reader also skips separators, which would leave none.
    if (!byte || byte->size() != 1) {
      error = "'" + pair + "' is not a hex byte";
      return false;
    }
    step.pattern.push_back(byte->front());
  }
  return true;
}

bool parse_record(ScenarioStep& step, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (step.words.size() == 2 && step.words[0] == "--hex") {
    const auto hex = parse_hex_bytes(step.words[1]);
    if (hex) {
      bytes = *hex;
    }
  } else if (step.words.size() == 1) {
    bytes.assign(step.words[0].begin(), step.words[0].end());
  }
  if (bytes.size() != step.record.size()) {
    error = "ecu-record takes exactly 16 bytes: TEXT or --hex HEX";
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), step.record.begin());
  return true;
}

std::string hex_bytes(const std::uint8_t* data, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", data[i]);
    text += byte;
  }
  return text;
}

bool matches(const _TCAN& frame, const ScenarioStep& step) {
  if (frame.id != step.frame.id) {
    return false;
  }
  for (std::size_t i = 0; i < step.pattern.size(); ++i) {
    if (step.pattern[i] >= 0 && frame.data[i] != step.pattern[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> split_words(const std::string& line, std::string& error) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = true;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) {
        words.push_back(word);
        word.clear();
        in_word = false;
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) {
    error = "a quote is not closed";
    return std::nullopt;
  }
  if (in_word) {
    words.push_back(word);
  }
  return words;
}

std::optional<ScenarioStep> parse_step(const std::string& line, int number, std::string& error) {
  error.clear();
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos || line[first] == '#') {
    return std::nullopt;
  }
  auto words = split_words(line, error);
  if (!words) {
    error = "line " + std::to_string(number) + ": " + error;
    return std::nullopt;
  }
  ScenarioStep step;
  step.line = number;
  step.text = line.substr(first);
  while (!step.text.empty() && (step.text.back() == '\r' || step.text.back() == ' ')) {
    step.text.pop_back();
  }
  const std::string keyword = (*words)[0];
  step.words.assign(words->begin() + 1, words->end());
  const std::size_t n = step.words.size();
  bool ok = true;
  if (keyword == "press" && n == 1) {
    step.kind = StepKind::press;
  } else if (keyword == "set" && n == 2) {
    step.kind = StepKind::set;
  } else if (keyword == "send") {
    step.kind = StepKind::send;
    ok = parse_send(step, error);
  } else if (keyword == "receive") {
    step.kind = StepKind::receive;
    ok = parse_send(step, error);
    step.frame.set_is_tx(false);  // from another node
  } else if (keyword == "replay" && n == 1) {
    step.kind = StepKind::replay;
  } else if (keyword == "ecu-ids" && n == 2) {
    step.kind = StepKind::ecu_ids;
    ok = parse_identifier(step.words[0], step.request_id, error) &&
         parse_identifier(step.words[1], step.response_id, error);
  } else if (keyword == "call" && n >= 1) {
    step.kind = StepKind::call;
  } else if (keyword == "advance" && n == 1) {
    step.kind = StepKind::advance;
    const auto ms = parse_integer(step.words[0], 10);
    ok = ms && *ms >= 0 && *ms <= 24LL * 3600 * 1000;
    if (!ok) {
      error = "advance takes a number of milliseconds (0 to one day)";
    }
    step.number = ms.value_or(0);
  } else if (keyword == "ecu-record") {
    step.kind = StepKind::ecu_record;
    ok = parse_record(step, error);
  } else if (keyword == "expect" && n == 3 && step.words[0] == "var") {
    step.kind = StepKind::expect_var;
  } else if (keyword == "expect" && n >= 2 && step.words[0] == "frame") {
    step.kind = StepKind::expect_frame;
    ok = parse_expect_frame(step, error);
  } else if (keyword == "expect" && n == 2 && step.words[0] == "result") {
    step.kind = StepKind::expect_result;
    const auto value = parse_integer(step.words[1], 0);
    ok = value.has_value();
    if (!ok) {
      error = "expect result takes a number";
    }
    step.number = value.value_or(0);
  } else {
    ok = false;
    error = "unknown step '" + step.text + "'";
  }
  if (!ok) {
    error = "line " + std::to_string(number) + ": " + error;
    return std::nullopt;
  }
  return step;
}

std::optional<std::vector<ScenarioStep>> parse_scenario(const std::string& text, std::string& error,
                                                        const std::string& base_directory,
                                                        int first_line) {
  std::vector<ScenarioStep> steps;
  std::istringstream lines(text);
  std::string line;
  int number = first_line - 1;
  while (std::getline(lines, line)) {
    ++number;
    auto step = parse_step(line, number, error);
    if (step && step->kind == StepKind::replay && !base_directory.empty() &&
        !is_absolute(step->words[0])) {
      step->words[0] = base_directory + "/" + step->words[0];
    }
    if (step) {
      steps.push_back(std::move(*step));
    } else if (!error.empty()) {
      return std::nullopt;
    }
  }
  return steps;
}

namespace {

// The outcome of an expectation; an empty text when it holds.
std::string unmet(SimulatedHost& host, Session& session, const ScenarioStep& step,
                  const std::optional<std::int32_t>& last_result) {
  switch (step.kind) {
    case StepKind::expect_var: {
      Variable* v = session.variables().find(step.words[1]);
      if (v == nullptr) {
        return "no variable " + step.words[1] + " is registered";
      }
      const std::string actual = v->type_code == 0 ? std::to_string(v->integer) : v->text;
      return actual == step.words[2]
                 ? ""
                 : step.words[1] + " is \"" + actual + "\", expected \"" + step.words[2] + "\"";
    }
    case StepKind::expect_frame: {
      for (const TracedFrame& traced : host.bus().trace()) {
        if (matches(traced.frame, step)) {
          return "";
        }
      }
      std::string error = "no such frame went over the bus";
      for (const TracedFrame& traced : host.bus().trace()) {
        if (traced.frame.id == step.frame.id) {
          error += "; seen: " + hex_bytes(traced.frame.data, 8);
        }
      }
      return error;
    }
    default:
      if (!last_result || *last_result != step.number) {
        return last_result ? "the last call answered " + std::to_string(*last_result)
                           : "no call answered before this step";
      }
      return "";
  }
}

StepOutcome call_step(Session& session, const ScenarioStep& step,
                      std::optional<std::int32_t>& last_result) {
  StepOutcome outcome;
  const std::vector<std::string> args(step.words.begin() + 1, step.words.end());
  last_result = session.call(step.words[0], args, outcome.message);
  outcome.failed = !last_result;
  if (last_result) {
    char text[64];
    std::snprintf(text, sizeof text, "%s = %" PRId32 " (0x%" PRIX32 ")", step.words[0].c_str(),
                  *last_result, static_cast<std::uint32_t>(*last_result));
    outcome.message = text;
  }
  return outcome;
}

}  // namespace

std::vector<StepOutcome> run_scenario(SimulatedHost& host, Session& session,
                                      const std::vector<ScenarioStep>& steps) {
  std::vector<StepOutcome> outcomes;
  std::optional<std::int32_t> last_result;
  for (const ScenarioStep& step : steps) {
    StepOutcome outcome;
    std::string error;
    switch (step.kind) {
      case StepKind::press:
        outcome.failed = !host.press(step.words[0], error);
        break;
      case StepKind::set:
        outcome.failed = !host.set_variable(step.words[0], step.words[1], error);
        break;
      case StepKind::send:
        host.transmit(step.frame);
        break;
      case StepKind::receive:
        host.receive(step.frame);
        break;
      case StepKind::replay:
        outcome.failed = !host.replay(step.words[0], error);
        break;
      case StepKind::call:
        outcome = call_step(session, step, last_result);
        break;
      case StepKind::advance:
        host.bus().advance(step.number * kMillisecond);
        break;
      case StepKind::ecu_record:
        host.ecu().set_record(step.record);
        break;
      case StepKind::ecu_ids:
        host.ecu().set_identifiers(step.request_id, step.response_id);
        break;
      case StepKind::expect_var:
      case StepKind::expect_frame:
      case StepKind::expect_result:
        error = unmet(host, session, step, last_result);
        outcome.failed = !error.empty();
        break;
    }
    outcome.step = &step;
    if (outcome.failed && !error.empty()) {
      outcome.message = error;
    }
    outcomes.push_back(std::move(outcome));
  }
  host.finish_replays();
  return outcomes;
}

}  // namespace host_simulator
