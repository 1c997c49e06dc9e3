/*
 * Renders a ValidationReport in three forms: console text that lists only the checks that did not
 * pass, a JSON document of every check, and a JUnit XML suite with one testcase per check. Small
 * helpers escape strings for JSON and XML and print durations with three decimals. All three forms
 * take their counts from ValidationReport's count, passed and failed.
 */
#include "host_simulator/validation/report_formats.h"

#include <cstdio>

namespace host_simulator {
namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters other than newline become spaces, tab and carriage return included,
        // since XML 1.0 does not allow most of them even when escaped. Apostrophes are left alone
        // because every attribute written here is in double quotes.
        out += static_cast<unsigned char>(ch) < 0x20 && ch != '\n' ? ' ' : ch;
    }
  }
  return out;
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

}  // namespace

std::string report_text(const ValidationReport& report) {
  std::string text = "validate " + report.plugin + " (seed " + std::to_string(report.seed) + ")\n";
  for (const CheckResult& c : report.checks) {
    if (c.status == CheckStatus::passed) {
      continue;
    }
    std::string status = status_text(c.status);
    // Upper-casing by offset from 'a' works only for lowercase letters, which is all status_text
    // returns: "warning" becomes "WARNING".
    for (char& ch : status) {
      ch = static_cast<char>(ch - 'a' + 'A');
    }
    text += status + " " + c.name + ": " + c.description + "\n";
    for (const std::string& d : c.details) {
      text += "    " + d + "\n";
    }
  }
  // The summary line counts each status on its own. The line after it folds warnings into passed
  // and crashes into failed.
  text += std::to_string(report.checks.size()) +
          " checks: " + std::to_string(report.count(CheckStatus::passed)) + " passed, " +
          std::to_string(report.count(CheckStatus::warning)) + " passed with warnings, " +
          std::to_string(report.count(CheckStatus::skipped)) + " skipped, " +
          std::to_string(report.count(CheckStatus::failed)) + " failed, " +
          std::to_string(report.count(CheckStatus::crashed)) + " crashed; replay with --seed " +
          std::to_string(report.seed) + "\n";
  text +=
      std::to_string(report.passed()) + " passed, " + std::to_string(report.failed()) + " failed\n";
  return text;
}

std::string report_json(const ValidationReport& report) {
  std::string json = "{\n  \"plugin\": " + json_string(report.plugin) +
                     ",\n  \"seed\": " + std::to_string(report.seed) +
                     ",\n  \"passed\": " + std::to_string(report.passed()) +
                     ",\n  \"failed\": " + std::to_string(report.failed()) + ",\n  \"checks\": [";
  for (std::size_t i = 0; i < report.checks.size(); ++i) {
    const CheckResult& c = report.checks[i];
    // A comma goes before every check but the first, so the array has no trailing comma.
    json += std::string(i == 0 ? "" : ",") + "\n    {\"name\": " + json_string(c.name) +
            ", \"description\": " + json_string(c.description) +
            ", \"status\": " + json_string(status_text(c.status)) +
            ", \"seconds\": " + seconds(c.seconds) + ", \"details\": [";
    for (std::size_t d = 0; d < c.details.size(); ++d) {
      json += (d == 0 ? "" : ", ") + json_string(c.details[d]);
    }
    json += "]}";
  }
  return json + "\n  ]\n}\n";
}

std::string report_junit(const ValidationReport& report) {
  double total = 0;
  for (const CheckResult& c : report.checks) {
    total += c.seconds;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
  // Failed checks count as JUnit failures and crashed ones as errors.
  xml += "  <testsuite name=\"" + xml_text("validate " + report.plugin) + "\" tests=\"" +
         std::to_string(report.checks.size()) + "\" failures=\"" +
         std::to_string(report.count(CheckStatus::failed)) + "\" errors=\"" +
         std::to_string(report.count(CheckStatus::crashed)) + "\" skipped=\"" +
         std::to_string(report.count(CheckStatus::skipped)) + "\" time=\"" + seconds(total) +
         "\">\n";
  xml += "    <properties><property name=\"seed\" value=\"" + std::to_string(report.seed) +
         "\"/></properties>\n";
  for (const CheckResult& c : report.checks) {
    xml += "    <testcase classname=\"host-simulator.validate\" name=\"" + xml_text(c.name) +
           "\" time=\"" + seconds(c.seconds) + "\">";
    const std::string details = xml_text(joined(c.details));
    switch (c.status) {
      case CheckStatus::failed:
        xml += "<failure message=\"" + xml_text(c.description) + "\">" + details + "</failure>";
        break;
      case CheckStatus::crashed:
        xml += "<error message=\"crashed\">" + details + "</error>";
        break;
      case CheckStatus::skipped:
        // A skipped check's details go into the message attribute, and the newlines of joined
        // lines stay, since xml_text keeps them.
        xml += "<skipped message=\"" + details + "\"/>";
        break;
      case CheckStatus::warning:
        // A warning stays a passing testcase. Its details go to system-out behind a single
        // "warning:" prefix.
        xml += "<system-out>warning: " + details + "</system-out>";
        break;
      // A passed check gives an empty testcase.
      case CheckStatus::passed:
        break;
    }
    xml += "</testcase>\n";
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}

}  // namespace host_simulator
