// Loads a plug-in file and resolves its four exports by name.
#pragma once

#include <memory>
#include <string>

#include "framework/protocol.h"

namespace host_simulator {

using RetrieveAbilitiesFn = std::int32_t (*)(void*, TRegisterFn);
using InitializeFn = std::int32_t (*)(const TOrvTables*);
using WriteDocumentationFn = void (*)(void*, TDocFunctionFn, TDocParameterFn);
using FinalizeFn = std::int32_t (*)();

struct PluginExports {
  RetrieveAbilitiesFn retrieve_mp_abilities = nullptr;
  InitializeFn initialize_miniprogram = nullptr;
  WriteDocumentationFn write_api_document_auto = nullptr;
  FinalizeFn finalize_miniprogram = nullptr;
};

// A loaded plug-in; unloads it when destroyed.
class PluginLibrary {
 public:
  // Null with `error` set to a message naming the file and what went wrong.
  static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  [[nodiscard]] const PluginExports& exports() const { return exports_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
  PluginExports exports_;
};

// Folder of the running program, with a trailing separator: the plug-ins are built beside it.
std::string executable_directory();

}  // namespace host_simulator
