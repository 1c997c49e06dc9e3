// serve's requests: each op run against the session and answered.
#pragma once

#include <string>

#include "session.h"

namespace host_simulator::tool::serving {

// One request, answered: {"id":..,"ok":true,...} or {"id":..,"ok":false,"error":".."};
// the request is the step that the line of a fault inside it names.
json answer_to(Server& server, const json& request);

}  // namespace host_simulator::tool::serving
