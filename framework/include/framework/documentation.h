// Table-driven documentation of custom functions for write_api_document_auto.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/protocol.h"

namespace framework {

struct DocParameter {
  const char* name;  // "AData"
  const char* type;  // bare type word without "const": "pu8"
};

struct DocFunction {
  const char* name;
  const DocParameter* parameters;
  std::int32_t parameter_count;
};

struct PluginDocumentation {
  const char* group;  // the plug-in's own name
  const DocFunction* functions;
  std::size_t function_count;
};

// Per function: one function entry, then one parameter entry per parameter.
void document_functions(void* host, TDocFunctionFn function_entry, TDocParameterFn parameter_entry,
                        const PluginDocumentation& documentation);

// Supplied by each plug-in; an empty list documents nothing.
PluginDocumentation plugin_documentation();

}  // namespace framework
