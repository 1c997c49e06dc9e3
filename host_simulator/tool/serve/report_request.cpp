/*
 * Two serve requests for the report: "record" passes the optional "databases" list of file names
 * to the host's record, and "report" takes a text "path" and has the host write what it kept
 * there.
 */
#include "report_request.h"

#include <string>
#include <vector>

namespace host_simulator::tool::serving {
namespace {

// A missing key gives an empty list, so record may name no databases; a key that is present must
// be an array whose every item is a text, else the request is refused.
std::vector<std::string> texts(const json& request, const char* key) {
  std::vector<std::string> found;
  const auto member = request.find(key);
  if (member == request.end()) {
    return found;
  }
  if (!member->is_array()) {
    throw RequestError(std::string(key) + " is an array of file names");
  }
  for (const json& item : *member) {
    if (!item.is_string()) {
      throw RequestError(std::string(key) + " is an array of file names");
    }
    found.push_back(item.get<std::string>());
  }
  return found;
}

}  // namespace

json op_record(Server& server, const json& request) {
  server.host->record(texts(request, "databases"));
  return json::object();
}

json op_report(Server& server, const json& request) {
  // The path is checked here rather than through text_member, so a missing or non-text path gets
  // this one message.
  const auto path = request.find("path");
  if (path == request.end() || !path->is_string()) {
    throw RequestError("report needs a path");
  }
  server.host->write_report(path->get<std::string>());
  return json::object();
}

}  // namespace host_simulator::tool::serving
