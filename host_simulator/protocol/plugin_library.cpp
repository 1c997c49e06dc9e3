/*
 * Loads a plug-in shared library after checking its file, resolves its four required exports, and
 * unloads it when the PluginLibrary is destroyed. Platform differences stay in open_library,
 * find_symbol and close_library, so load itself is platform-neutral. contain_exits is applied to
 * the handle right after it opens. A missing export fails the load, and all missing names are
 * reported in one message. Destruction closes the library inside an AbilityScope, so a fault while
 * unloading is attributed to the plug-in.
 */
#include "host_simulator/protocol/plugin_library.h"

#include <cstring>
#include <vector>

#include "host_simulator/protocol/ability_guard.h"
#include "host_simulator/protocol/exit_guard.h"
#include "host_simulator/protocol/fault_report.h"
#include "host_simulator/protocol/plugin_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

#if defined(_WIN32)
// The first call returns the length including the terminator, because -1 marks a null-terminated
// input. The buffer holds at least one character, and the final resize drops the terminator. A
// failed conversion yields an empty string.
std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

// Trims the line break and spaces FormatMessage leaves at the end. If the system has no text, it
// falls back to "error <code>".
std::string last_error_text() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

void* open_library(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryW(widen(path).c_str());
  if (module == nullptr) {
    error = last_error_text();
    return nullptr;
  }
  // A fault at an address in here is the plug-in's own.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew gives the offset of the NT headers. SizeOfImage is the module's mapped extent, so
  // base up to base plus SizeOfImage covers all of it.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  note_plugin_module(base, nt->OptionalHeader.SizeOfImage);
  return reinterpret_cast<void*>(module);
}
void* find_symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* open_library(const std::string& path, std::string& error) {
  // A bare file name would search the system paths; the user means a file.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at the
  // first call. RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = dlerror();
    error = message != nullptr ? message : "unknown error";
  }
  return handle;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
#endif

// Copies the bits instead of casting, because a cast between object and function pointers is only
// conditionally supported in C++.
template <class Fn>
Fn as_function(void* symbol) {
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof symbol, "function and object pointers have one size");
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
  std::string reason;
  if (!check_plugin_file(path, reason)) {
    error = "cannot load plug-in: " + reason;
    return nullptr;
  }
  void* handle = open_library(path, reason);
  if (handle == nullptr) {
    error = "cannot load plug-in '" + path + "': " + reason;
    return nullptr;
  }
  contain_exits(handle);
  // From here the object owns the handle, so an early return below destroys it and closes the
  // library.
  std::unique_ptr<PluginLibrary> library(new PluginLibrary(handle, path));
  PluginExports& e = library->exports_;
  e.retrieve_mp_abilities =
      as_function<RetrieveAbilitiesFn>(find_symbol(handle, "retrieve_mp_abilities"));
  e.initialize_miniprogram =
      as_function<InitializeFn>(find_symbol(handle, "initialize_miniprogram"));
  e.write_api_document_auto =
      as_function<WriteDocumentationFn>(find_symbol(handle, "write_api_document_auto"));
  e.finalize_miniprogram = as_function<FinalizeFn>(find_symbol(handle, "finalize_miniprogram"));
  std::string missing;
  const void* found[] = {reinterpret_cast<const void*>(e.retrieve_mp_abilities),
                         reinterpret_cast<const void*>(e.initialize_miniprogram),
                         reinterpret_cast<const void*>(e.write_api_document_auto),
                         reinterpret_cast<const void*>(e.finalize_miniprogram)};
  // The order of found must match kExportNames, so that each null entry is reported under its own
  // export name.
  for (std::size_t i = 0; i < 4; ++i) {
    if (found[i] == nullptr) {
      missing += (missing.empty() ? "" : ", ") + std::string(kExportNames[i]);
    }
  }
  if (!missing.empty()) {
    error = "plug-in '" + path + "' does not export " + missing;
    return nullptr;
  }
  return library;
}

PluginLibrary::~PluginLibrary() {
  // Unloading runs the plug-in's static destructors: a fault there is the plug-in's.
  static const std::string kUnloading = "unloading (its static destructors)";
  const AbilityScope scope(kUnloading);
  close_library(handle_);
}

std::string executable_directory() {
#if defined(_WIN32)
  std::vector<char> buffer(32768);
  const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // The path includes the executable's file name. Only the directory with its trailing separator
  // is returned, or an empty string if there is no separator.
  std::string path(buffer.data(), n);
  const auto slash = path.find_last_of("\\/");
#else
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so its byte count sets the length. A failure (-1) gives an
  // empty path and so an empty result.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string path(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace host_simulator
