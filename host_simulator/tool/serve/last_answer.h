// The last answer of a session that the plug-in ends (a crash, a hang, an
// exit, a signal), written from the handler without allocating.
#pragma once

#include <string>

#include "mp64/simulator.h"
#include "session.h"

namespace host_simulator::tool::serving {

// The request being answered, whose id the last answer carries, and the session
// whose unanswered log lines it carries.
void answering(const Server& server, const std::string& id);

// {"id":7,"ok":false,"crashed":"on_can_rx_X","error":"...","end":"crashed","logs":[...]}
void write_last_answer(const mp64::FatalEnd& end);

}  // namespace host_simulator::tool::serving
