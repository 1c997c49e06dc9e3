// serve's report page: {"op":"record","databases":[DB...]} starts keeping what
// the session does from then on (bounded, as run --report keeps it; the
// databases decode the frames as they go), {"op":"report","path":FILE} writes
// the page of what was kept.
#pragma once

#include "session.h"

namespace host_simulator::tool::serving {

json op_record(Server& server, const json& request);
json op_report(Server& server, const json& request);

}  // namespace host_simulator::tool::serving
