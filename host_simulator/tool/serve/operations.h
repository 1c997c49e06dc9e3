// serve's requests: each op run against the session and answered.
#pragma once

#include <string>

#include "session.h"

namespace host_simulator::tool::serving {

// One request, answered: {"id":..,"ok":true,...} or {"id":..,"ok":false,"error":".."};
// `where` names the request for the lines of a fault inside it.
json answer_to(Server& server, const json& request, std::string& where);

}  // namespace host_simulator::tool::serving
