// Table-driven documentation of custom functions for write_api_document_auto.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/declarations.h"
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

// The documentation entry of a declared custom function: its name and, per
// parameter, its name and bare type word (without "const").
template <const FunctionDeclaration& F>
struct DocumentedFunction {
  static constexpr std::size_t kCount = F.parameter_count;
  static constexpr auto make_parameters() {
    struct List {
      DocParameter items[kCount == 0 ? 1 : kCount];
    } list{};
    for (std::size_t i = 0; i < kCount; ++i) {
      list.items[i] = {F.parameters[i].name, F.parameters[i].type};
    }
    return list;
  }
  static constexpr auto parameters = make_parameters();
  static constexpr DocFunction function{F.name, kCount == 0 ? nullptr : parameters.items,
                                        static_cast<std::int32_t>(kCount)};
};
template <const FunctionDeclaration& F>
constexpr DocFunction documented() {
  return DocumentedFunction<F>::function;
}

// Per function: one function entry, then one parameter entry per parameter.
void document_functions(void* host, TDocFunctionFn function_entry, TDocParameterFn parameter_entry,
                        const PluginDocumentation& documentation);

// Supplied by each plug-in; an empty list documents nothing.
PluginDocumentation plugin_documentation();

}  // namespace framework
