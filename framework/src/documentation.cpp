/*
 * Walks the plug-in's documentation table in order, reporting each function to the host and then
 * each of its parameters, with zero-based indexes.
 */
#include "framework/documentation.h"

namespace framework {

void document_functions(void* host, TDocFunctionFn function_entry, TDocParameterFn parameter_entry,
                        const PluginDocumentation& documentation) {
  for (std::size_t f = 0; f < documentation.function_count; ++f) {
    const DocFunction& function = documentation.functions[f];
    // Both empty texts are sent for every function, whatever the table holds.
    function_entry(host, function.name, documentation.group, "", "", function.parameter_count);
    for (std::int32_t p = 0; p < function.parameter_count; ++p) {
      parameter_entry(host, p, function.name, function.parameters[p].name, 1,
                      function.parameters[p].type, "");
    }
  }
}

}  // namespace framework
