// The plug-in's copies of the host tables and its step function. The three
// copies lie in one block, app first, exactly as the host hands them over:
// the address registered under "addr_conf" is the start of that block.
#pragma once

#include "framework/host_tables.h"

namespace framework {
extern TOrvTables host_tables;  // zero from load until initialize_miniprogram
}  // namespace framework

extern _TOrvApp& app;
extern _TOrvCom& com;
extern _TOrvTest& test;

// Registered as the step function; does nothing.
void step();
