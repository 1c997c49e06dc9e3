// The four exports, identical in every plug-in apart from the plug-in's own
// ability list and documentation.
#include <cstring>

#include "framework/documentation.h"
#include "framework/globals.h"
#include "framework/protocol.h"
#include "framework/registration.h"

std::int32_t retrieve_mp_abilities(void* AHost, TRegisterFn callback) {
  return framework::plugin_abilities(AHost, callback);
}

std::int32_t initialize_miniprogram(const TOrvTables* tables) {
  // A copy by value: the host's block may go away after the call.
  std::memcpy(&framework::host_tables, tables, sizeof(TOrvTables));
  return 0;
}

void write_api_document_auto(void* AHost, TDocFunctionFn function_entry,
                             TDocParameterFn parameter_entry) {
  framework::document_functions(AHost, function_entry, parameter_entry,
                                framework::plugin_documentation());
}

std::int32_t finalize_miniprogram() { return 0; }
