// The host's callbacks for registration and documentation, and the four
// exports every plug-in offers by name with C linkage.
#pragma once

#include <cstdint>

#include "framework/host_tables.h"

// Registration callback: nonzero accepts the entry, 0 refuses it. Every text is
// a constant of the plug-in and stays valid while it is loaded; the sixth text
// is always "" (never null). value is an address or an integer.
using TRegisterFn = std::int32_t (*)(void* AHost, const char* kind, const char* name,
                                     const char* data, std::intptr_t value, const char* extra);

// Documentation callbacks; the plug-in ignores their results.
using TDocFunctionFn = std::int32_t (*)(void* AHost, const char* function, const char* group,
                                        const char* text1, const char* text2,
                                        std::int32_t parameter_count);
using TDocParameterFn = std::int32_t (*)(void* AHost, std::int32_t index, const char* function,
                                         const char* parameter, std::int32_t flag, const char* type,
                                         const char* text);

#if defined(_WIN32)
#define MP_EXPORT extern "C" __declspec(dllexport)
#else
#define MP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Declares the plug-in and registers its abilities: the count after the
// internal entries, or -1 at the first refusal (no call after it).
MP_EXPORT std::int32_t retrieve_mp_abilities(void* AHost, TRegisterFn callback);
// Copies the host's 24744-byte table block into app, com and test; keeps no pointer.
MP_EXPORT std::int32_t initialize_miniprogram(const TOrvTables* tables);
// Describes the custom functions; may call neither callback.
MP_EXPORT void write_api_document_auto(void* AHost, TDocFunctionFn function_entry,
                                       TDocParameterFn parameter_entry);
// Does nothing; the table copies keep their contents.
MP_EXPORT std::int32_t finalize_miniprogram();

// Export names as the host resolves them.
constexpr const char* kExportNames[] = {"retrieve_mp_abilities", "initialize_miniprogram",
                                        "write_api_document_auto", "finalize_miniprogram"};
