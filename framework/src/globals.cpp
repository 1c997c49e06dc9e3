#include "framework/globals.h"

namespace framework {
// Zero-initialised static storage: nothing runs at load.
TOrvTables host_tables;
}  // namespace framework

// Bound to members of a static object: constant-initialised, no constructor runs.
_TOrvApp& app = framework::host_tables.app;
_TOrvCom& com = framework::host_tables.com;
_TOrvTest& test = framework::host_tables.test;

void step() {}
