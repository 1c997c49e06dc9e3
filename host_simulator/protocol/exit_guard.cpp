/*
 * Redirects a loaded library's imports of exit, _exit, _Exit, quick_exit and abort to host
 * functions that end the run through end_by_exit with a report naming the call. On Windows,
 * contain_exits walks the PE import descriptors of the module at the handle and matches imports by
 * name. Elsewhere, it reads the dynamic section from the link map, scans the PLT and RELA
 * relocation tables for slot relocations, and matches their symbol names. Matching slots are
 * overwritten through patch_slot, which lifts write protection only for as long as the write
 * takes.
 */
#include "host_simulator/protocol/exit_guard.h"

#include <cstdint>
#include <cstring>

#include "host_simulator/protocol/fault_report.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace host_simulator {
namespace {

// Each replacement passes its own name to end_by_exit; abort passes -1, which end_by_exit leaves
// out, so the report reads "abort()".
[[noreturn]] void on_exit_call(int status) { end_by_exit("exit", status); }
[[noreturn]] void on_underscore_exit(int status) { end_by_exit("_exit", status); }
[[noreturn]] void on_capital_exit(int status) { end_by_exit("_Exit", status); }
[[noreturn]] void on_quick_exit(int status) { end_by_exit("quick_exit", status); }
[[noreturn]] void on_abort() { end_by_exit("abort", -1); }

// The host's stand-in for an imported function, or null when the name is not one of them.
void* replacement_for(const char* name) {
  struct Replacement {
    const char* name;
    void* function;
  };
  // Names are compared exactly and case-sensitively, so only these five spellings are redirected.
  const Replacement replacements[] = {
      {"exit", reinterpret_cast<void*>(&on_exit_call)},
      {"_exit", reinterpret_cast<void*>(&on_underscore_exit)},
      {"_Exit", reinterpret_cast<void*>(&on_capital_exit)},
      {"quick_exit", reinterpret_cast<void*>(&on_quick_exit)},
      {"abort", reinterpret_cast<void*>(&on_abort)},
  };
  for (const Replacement& r : replacements) {
    if (std::strcmp(name, r.name) == 0) {
      return r.function;
    }
  }
  return nullptr;
}

#if defined(_WIN32)

// When VirtualProtect refuses, the slot is left untouched; otherwise the old protection is
// restored after the write.
void patch_slot(ULONGLONG* slot, void* function) {
  DWORD old = 0;
  if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old) != 0) {
    *slot = reinterpret_cast<ULONGLONG>(function);
    VirtualProtect(slot, sizeof *slot, old, &old);
  }
}

#else

struct Relro {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

// The library's read-only-after-relocation range, where its GOT usually lies.
Relro relro_of(std::uintptr_t base) {
  // Carries the wanted base in and the found range out through the one void* that dl_iterate_phdr
  // hands to the callback.
  struct Search {
    std::uintptr_t base;
    Relro found;
  } search{base, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // Returning 0 moves on to the next loaded object.
        if (info->dlpi_addr != s->base) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& p = info->dlpi_phdr[i];
          if (p.p_type == PT_GNU_RELRO) {
            s->found = {info->dlpi_addr + p.p_vaddr, info->dlpi_addr + p.p_vaddr + p.p_memsz};
          }
        }
        // Returning 1 stops the walk at the matching object; with no PT_GNU_RELRO header, found
        // stays {0, 0}.
        return 1;
      },
      &search);
  return search.found;
}

void patch_slot(void** slot, void* function, const Relro& relro) {
  const auto address = reinterpret_cast<std::uintptr_t>(slot);
  // A slot outside the range is written directly; with an empty {0, 0} range, every slot takes
  // this path.
  if (address < relro.begin || address >= relro.end) {
    *slot = function;
    return;
  }
  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds down to the page start: with 4096-byte pages, an address ending in 0x1238 becomes the
  // one ending in 0x1000.
  void* page =
      reinterpret_cast<void*>(address & ~(page_size - 1));  // NOLINT(performance-no-int-to-ptr)
  if (mprotect(page, page_size, PROT_READ | PROT_WRITE) == 0) {
    *slot = function;
    // Goes back to read-only, the state of the range after relocation.
    mprotect(page, page_size, PROT_READ);
  }
}

// A dynamic-section address: relocated by the loader on most systems, not on all.
template <class T>
T* dynamic_pointer(ElfW(Addr) value, std::uintptr_t base) {
  // A value below base is taken as an unrelocated offset: base 0x7f0000000000 and value 0x3e10
  // give 0x7f0000003e10, while an already relocated value is used as it is.
  const std::uintptr_t address = value < base ? base + value : value;
  return reinterpret_cast<T*>(address);  // NOLINT(performance-no-int-to-ptr)
}

#endif

}  // namespace

#if defined(_WIN32)

void contain_exits(void* library_handle) {
  // The handle is taken as the module's base address, from which every RVA below is counted.
  auto* base = static_cast<unsigned char*>(library_handle);
  if (base == nullptr) {
    return;
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // A module with no import directory imports nothing to redirect.
  if (imports.VirtualAddress == 0) {
    return;
  }
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    // Names come from OriginalFirstThunk when present; otherwise FirstThunk doubles as the name
    // list.
    const DWORD names_at = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + names_at);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // Imports by ordinal carry no name, so they can never match.
      if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
        continue;
      }
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (void* function = replacement_for(reinterpret_cast<const char*>(by_name->Name))) {
        patch_slot(&slots->u1.Function, function);
      }
    }
  }
}

#else

void contain_exits(void* library_handle) {
  link_map* map = nullptr;
  if (library_handle == nullptr || dlinfo(library_handle, RTLD_DI_LINKMAP, &map) != 0 ||
      map == nullptr || map->l_ld == nullptr) {
    return;
  }
  const std::uintptr_t base = map->l_addr;
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  // tables[0] holds the PLT relocations and tables[1] the general RELA ones; sizes[] holds their
  // byte lengths.
  const ElfW(Rela) * tables[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        symbols = dynamic_pointer<const ElfW(Sym)>(d->d_un.d_ptr, base);
        break;
      case DT_STRTAB:
        names = dynamic_pointer<const char>(d->d_un.d_ptr, base);
        break;
      case DT_JMPREL:
        tables[0] = dynamic_pointer<const ElfW(Rela)>(d->d_un.d_ptr, base);
        break;
      case DT_PLTRELSZ:
        sizes[0] = d->d_un.d_val;
        break;
      case DT_RELA:
        tables[1] = dynamic_pointer<const ElfW(Rela)>(d->d_un.d_ptr, base);
        break;
      case DT_RELASZ:
        sizes[1] = d->d_un.d_val;
        break;
      default:
        break;
    }
  }
  // Without both the symbol and string tables, no relocation can be matched to a name.
  if (symbols == nullptr || names == nullptr) {
    return;
  }
  const Relro relro = relro_of(base);
  for (int t = 0; t < 2; ++t) {
    // Byte size over entry size gives the entry count; a table that never appeared stays null and
    // is skipped.
    for (std::size_t i = 0; tables[t] != nullptr && i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
      const ElfW(Rela)& r = tables[t][i];
      const auto type = ELF64_R_TYPE(r.r_info);
      // Only these two relocation types fill a slot with a symbol's address.
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) {
        continue;
      }
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(r.r_info)];
      if (void* function = replacement_for(names + symbol.st_name)) {
        // r_offset is relative to the load base, which gives the slot's address in memory.
        patch_slot(reinterpret_cast<void**>(base + r.r_offset), function, relro);  // NOLINT
      }
    }
  }
}

#endif

}  // namespace host_simulator
