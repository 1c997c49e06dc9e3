// Reading scenarios: a line into its words, the words into a step, checked
// before anything runs. Running them is in scenario.cpp.
#include <algorithm>
#include <sstream>

#include "host_simulator/bus/scenario.h"
#include "host_simulator/protocol/call_arguments.h"

namespace host_simulator {
namespace {

// Parses the whole word as a signed integer in `base` (0 lets a 0x or leading-0 prefix choose).
// Leftover characters, or the exception std::stoll throws for bad or out-of-range text, give
// nullopt.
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

// Concatenates words from `from` on with no separator, so "01 02" and "0102" give the same digits;
// starting past the end gives an empty string.
std::string joined(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    text += words[i];
  }
  return text;
}

// Accepts hexadecimal 0 to 1FFFFFFF; a negative, malformed or larger value sets `error` and leaves
// `id` unchanged.
bool parse_identifier(const std::string& word, std::int32_t& id, std::string& error) {
  const auto value = parse_integer(word, 16);
  if (!value || *value < 0 || *value > 0x1FFFFFFF) {
    error = "'" + word + "' is not a CAN identifier in hexadecimal (up to 1FFFFFFF)";
    return false;
  }
  id = static_cast<std::int32_t>(*value);
  return true;
}

// As candump writes them: eight hex digits are an extended identifier, and so
// is any value above 7FF; otherwise standard.
bool parse_frame_identifier(const std::string& word, std::int32_t& id, bool& extended,
                            std::string& error) {
  if (!parse_identifier(word, id, error)) {
    return false;
  }
  // Width counts as well as value: "00000123" is extended though 123 fits 11 bits, while "800" is
  // extended only for exceeding 7FF.
  extended = word.size() == 8 || id > 0x7FF;
  return true;
}

bool is_absolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() > 1 && path[1] == ':');  // a Windows drive
}

// The byte count is checked before the copy into frame.data. The frame is marked transmitted here,
// and parse_arguments sets its direction and channel afterwards.
bool parse_send(ScenarioStep& step, std::string& error) {
  if (step.words.empty()) {
    error = "send and receive need an identifier and data bytes";
    return false;
  }
  std::int32_t id = 0;
  bool extended = false;
  if (!parse_frame_identifier(step.words[0], id, extended, error)) {
    return false;
  }
  const auto bytes = parse_hex_bytes(joined(step.words, 1));
  if (!bytes || bytes->size() > 8) {
    error = "send and receive take up to eight data bytes in hexadecimal";
    return false;
  }
  step.frame.init_w_std_id(id, static_cast<int>(bytes->size()));
  step.frame.set_is_std(!extended);
  step.frame.set_is_tx(true);
  std::copy(bytes->begin(), bytes->end(), step.frame.data);
  return true;
}

// A span of virtual time in a step: 0 ms to one day. `what` names the step's word.
bool parse_milliseconds(const std::string& word, const char* what, std::int64_t& ms,
                        std::string& error) {
  // The upper bound is 24 * 3600 * 1000 = 86,400,000 ms; `what` appears in the message.
  const auto value = parse_integer(word, 10);
  if (!value || *value < 0 || *value > 24LL * 3600 * 1000) {
    error =
        std::string(what) + " takes a number of milliseconds (0 to one day), got '" + word + "'";
    return false;
  }
  ms = *value;
  return true;
}

// "ID [BYTES] [within MS]" of the frame expectations.
bool parse_expect_frame(ScenarioStep& step, std::string& error) {
  // Works on a copy. "within MS" counts only as the last two words, which still holds when it is
  // written before "on channel N", because take_channel has already removed those.
  std::vector<std::string> words = step.words;
  if (words.size() >= 2 && words[words.size() - 2] == "within") {
    if (!parse_milliseconds(words.back(), "within", step.within_ms, error)) {
      return false;
    }
    words.resize(words.size() - 2);
  }
  FramePattern& expected = step.expected;
  // `error` is still empty only when no ID word is left, e.g. "expect frame within 100" after the
  // within pair is stripped; an identifier failure keeps its own message.
  if (words.empty() || !parse_frame_identifier(words[0], expected.id, expected.extended, error)) {
    error = error.empty() ? "expect frame needs ID BYTES" : error;
    return false;
  }
  const std::string digits = joined(words, 1);
  // Only "expect no frame ID" without bytes matches any data; "expect frame ID" alone leaves bytes
  // empty and any_bytes false.
  expected.any_bytes = step.kind == StepKind::expect_no_frame && words.size() == 1;
  if (digits.size() % 2 != 0 || digits.size() > 16) {
    error = "a frame has up to eight bytes, two hex digits or XX each";
    return false;
  }
  // Pairs become bytes, with XX or xx becoming the wildcard -1: "01XX03" gives {1, -1, 3}. A
  // mixed-case "Xx" is not a wildcard and goes to the hex reader.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    if (pair == "XX" || pair == "xx") {
      expected.bytes.push_back(-1);
      continue;
    }
    const auto byte = parse_hex_bytes(pair);
    // Exactly two hex digits: the byte reader also skips separators, which would leave none.
    if (!byte || byte->size() != 1) {
      error = "'" + pair + "' is not a hex byte";
      return false;
    }
    expected.bytes.push_back(byte->front());
  }
  return true;
}

// "TEXT [within MS]" of the log expectations.
bool parse_expect_log(ScenarioStep& step, std::string& error) {
  // Only "within MS" may follow the text, making exactly three words, so a text with blanks must
  // be quoted to stay one word.
  if (step.words.size() > 1) {
    if (step.words.size() != 3 || step.words[1] != "within") {
      error = std::string(step.kind == StepKind::expect_log ? "expect log" : "expect no log") +
              " needs TEXT [within MS] (a text with blanks goes in double quotes)";
      return false;
    }
    if (!parse_milliseconds(step.words[2], "within", step.within_ms, error)) {
      return false;
    }
    step.words.resize(1);
  }
  // A quoted "" survives split_words as an empty word and is refused here.
  if (step.words[0].empty()) {
    error = "expect log and expect no log need a text";
    return false;
  }
  return true;
}

// check_word_count has already required exactly two words. The pattern matches any data, and the
// count, with no upper limit, goes into step.number.
bool parse_expect_count(ScenarioStep& step, std::string& error) {
  FramePattern& expected = step.expected;
  if (!parse_frame_identifier(step.words[0], expected.id, expected.extended, error)) {
    return false;
  }
  expected.any_bytes = true;
  const auto count = parse_integer(step.words[1], 10);
  if (!count || *count < 0) {
    error = "expect frames takes a count of frames, got '" + step.words[1] + "'";
    return false;
  }
  step.number = *count;
  return true;
}

bool names_a_frame(StepKind kind) {
  return kind == StepKind::send || kind == StepKind::receive || kind == StepKind::expect_frame ||
         kind == StepKind::expect_no_frame || kind == StepKind::expect_frames;
}

// "... on channel N" at the end of a frame's step (before "within MS", or after
// it): the words taken out and N, 0 to 255, in `channel`; 0 without them.
bool take_channel(std::vector<std::string>& words, int& channel, std::string& error) {
  // Takes the first "on channel" pair, needs a decimal 0 to 255 right after it and erases all
  // three words, so word counts exclude them: ID 01 02 on channel 2 leaves ID 01 02 with channel
  // 2.
  channel = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "on" || words[i + 1] != "channel") {
      continue;
    }
    const auto value = i + 2 < words.size() ? parse_integer(words[i + 2], 10) : std::nullopt;
    if (!value || *value < 0 || *value > 255) {
      error = "on channel takes a channel number from 0 to 255" +
              (i + 2 < words.size() ? ", got '" + words[i + 2] + "'" : std::string());
      return false;
    }
    channel = static_cast<int>(*value);
    words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 3);
    return true;
  }
  return true;
}

// Takes either "--hex HEX" or one word copied byte for byte. Unparsable hex leaves `bytes` empty,
// so it fails the same check against the record's size.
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
      // Setting in_word here keeps "" as an empty word.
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

namespace {

// Word limit for forms that take a list; more words than this after the name fail
// check_word_count.
constexpr std::size_t kAnyNumber = 64;

// The steps a scenario knows, with the words each takes after its name.
struct StepForm {
  const char* name;  // "expect var": two words of the line
  StepKind kind;
  // Both bounds count the words after the name, once "on channel N" is removed but with "within
  // MS" included.
  std::size_t min_words;
  std::size_t max_words;
  const char* usage;
  bool free_text_last;  // the last word may hold blanks, if it is quoted
};

// Names match as whole words, and none is a word-prefix of another, so "expect frame" never takes
// an "expect frames" line and entry order does not decide the match.
const StepForm kStepForms[] = {
    {"press", StepKind::press, 1, 1, "KEYS", true},
    {"set", StepKind::set, 2, 2, "NAME VALUE", true},
    {"send", StepKind::send, 1, kAnyNumber, "ID BYTES [on channel N]", false},
    {"receive", StepKind::receive, 1, kAnyNumber, "ID BYTES [on channel N]", false},
    {"replay", StepKind::replay, 1, 1, "FILE", true},
    {"call", StepKind::call, 1, kAnyNumber, "FUNCTION [ARG...]", false},
    {"advance", StepKind::advance, 1, 1, "MS", false},
    {"ecu-record", StepKind::ecu_record, 1, 2, "TEXT or --hex HEX", true},
    {"ecu-ids", StepKind::ecu_ids, 2, 2, "REQUEST RESPONSE", false},
    {"expect var", StepKind::expect_var, 2, 2, "NAME VALUE", true},
    {"expect frame", StepKind::expect_frame, 1, kAnyNumber, "ID BYTES [within MS] [on channel N]",
     false},
    {"expect no frame", StepKind::expect_no_frame, 1, kAnyNumber,
     "ID [BYTES] [within MS] [on channel N]", false},
    {"expect frames", StepKind::expect_frames, 2, 2, "ID N [on channel N]", false},
    {"expect result", StepKind::expect_result, 1, 1, "VALUE", false},
    {"expect log", StepKind::expect_log, 1, 3, "TEXT [within MS]", true},
    {"expect no log", StepKind::expect_no_log, 1, 3, "TEXT [within MS]", true},
};

// The form named by the line's first words; null with `error` set when none is.
std::size_t name_length(const StepForm& form) {
  const std::string name = form.name;
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), ' ')) + 1;
}

// Advances i while the line's words equal the form name's words; a form wins only when every name
// word matched. words is never empty here: parse_step gets this far only for a line with a
// non-blank character, and split_words makes each such character part of a word.
const StepForm* find_form(const std::vector<std::string>& words, std::string& error) {
  for (const StepForm& form : kStepForms) {
    std::istringstream name(form.name);
    std::size_t i = 0;
    std::string part;
    while (name >> part && i < words.size() && words[i] == part) {
      ++i;
    }
    if (i == name_length(form)) {
      return &form;
    }
  }
  if (words[0] == "expect") {
    error =
        "expect needs var, frame, no frame, frames, result, log or no log: expect var NAME "
        "VALUE | expect frame ID BYTES [within MS] | expect no frame ID [BYTES] [within MS] | "
        "expect frames ID N | expect result VALUE | expect log TEXT [within MS] | "
        "expect no log TEXT [within MS]";
  } else {
    error = "unknown step '" + words[0] +
            "' (steps: press, set, send, receive, replay, call, "
            "advance, ecu-record, ecu-ids, expect)";
  }
  return nullptr;
}

// "press ctrl s" has 2 words against a maximum of 1, so the message adds "got 2 words" and, since
// press allows free text, the hint to quote. Too few words get only the usage.
bool check_word_count(const StepForm& form, std::size_t n, std::string& error) {
  if (n >= form.min_words && n <= form.max_words) {
    return true;
  }
  error = std::string(form.name) + " needs " + form.usage;
  if (n > form.max_words) {
    error += ", got " + std::to_string(n) + " words";
    if (form.free_text_last) {
      error += " (a value with blanks goes in double quotes: \"two words\")";
    }
  }
  return false;
}

// Runs after the count check, so every fixed index below is in range; kinds not listed keep their
// words unparsed.
bool parse_arguments(ScenarioStep& step, std::string& error) {
  switch (step.kind) {
    case StepKind::send:
    case StepKind::receive:
      if (!parse_send(step, error)) {
        return false;
      }
      step.frame.set_is_tx(step.kind == StepKind::send);  // receive: from another node
      step.frame.channel = static_cast<std::uint8_t>(step.channel);
      return true;
    case StepKind::ecu_ids:
      return parse_identifier(step.words[0], step.request_id, error) &&
             parse_identifier(step.words[1], step.response_id, error);
    case StepKind::advance:
      return parse_milliseconds(step.words[0], "advance", step.number, error);
    case StepKind::ecu_record:
      return parse_record(step, error);
    case StepKind::expect_frame:
    case StepKind::expect_no_frame:
      step.expected.channel = step.channel;
      return parse_expect_frame(step, error);
    case StepKind::expect_frames:
      step.expected.channel = step.channel;
      return parse_expect_count(step, error);
    case StepKind::expect_log:
    case StepKind::expect_no_log:
      return parse_expect_log(step, error);
    case StepKind::expect_result: {
      // Base 0: "16", "0x10" and "020" all give 16.
      const auto value = parse_integer(step.words[0], 0);
      step.number = value.value_or(0);
      if (!value) {
        error = "expect result takes a number, got '" + step.words[0] + "'";
      }
      return value.has_value();
    }
    default:
      return true;
  }
}

}  // namespace

// A blank or #-led line gives nullopt with `error` empty, which parse_scenario treats as a skipped
// line rather than a failure. step.text drops leading blanks and trailing spaces or carriage
// returns.
std::optional<ScenarioStep> parse_step(const std::string& line, int number, std::string& error) {
  error.clear();
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos || line[first] == '#') {
    return std::nullopt;
  }
  ScenarioStep step;
  step.line = number;
  step.text = line.substr(first);
  while (!step.text.empty() && (step.text.back() == '\r' || step.text.back() == ' ')) {
    step.text.pop_back();
  }
  const auto words = split_words(line, error);
  const StepForm* form = words ? find_form(*words, error) : nullptr;
  if (form != nullptr) {
    step.kind = form->kind;
    step.words.assign(words->begin() + static_cast<long>(name_length(*form)), words->end());
    // Channel words are removed before the count check, so "expect frames 123 2 on channel 1"
    // counts 2 words. The chain stops at the first failure with `error` set.
    if ((!names_a_frame(step.kind) || take_channel(step.words, step.channel, error)) &&
        check_word_count(*form, step.words.size(), error) && parse_arguments(step, error)) {
      return step;
    }
  }
  error = "line " + std::to_string(number) + ": " + error;
  return std::nullopt;
}

// Numbering starts at first_line. Skipped lines add nothing, and the first failing line ends the
// parse with nullopt, so an empty text gives an empty list.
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
    // A relative replay path is joined to base_directory with "/"; replay takes exactly one word,
    // so words[0] exists.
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

}  // namespace host_simulator
