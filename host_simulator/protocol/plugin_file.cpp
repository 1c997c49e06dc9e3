/*
 * Checks a plug-in file before any loading. The file must be a non-empty 64-bit x86-64 library of
 * the kind this build loads: ELF except on Windows, PE on Windows. Its headers and the byte ranges
 * they point at must also lie inside the file. The whole file is read, then the format's checker
 * reads fixed header offsets with read_at and tests ranges with within. A checker sets why only
 * for the wrong kind of file. An empty why means a range fell outside the file, which check_bytes
 * reports as truncated or damaged together with the file size.
 */
#include "host_simulator/protocol/plugin_file.h"

#include "binary_reader.h"
#include "host_simulator/protocol/user_file.h"

namespace host_simulator {
namespace {

// Every segment the loader maps, and the section headers, lie within the file.
bool complete_elf(const Bytes& file, std::string& why) {
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::uint64_t program_offset = 0;
  std::uint64_t section_offset = 0;
  std::uint16_t program_size = 0;
  std::uint16_t program_count = 0;
  std::uint16_t section_size = 0;
  std::uint16_t section_count = 0;
  // Byte 4 is the ELF class (2 means 64-bit) and byte 5 the data encoding (1 means little-endian).
  // A file of at least 64 bytes holds the whole 64-bit ELF header, so the fixed reads below stay
  // in range.
  if (file.size() < 64 || file[4] != 2 || file[5] != 1) {
    why = "not a 64-bit little-endian ELF file";
    return false;
  }
  read_at(file, 0x10, type);
  read_at(file, 0x12, machine);
  read_at(file, 0x20, program_offset);
  read_at(file, 0x28, section_offset);
  read_at(file, 0x36, program_size);
  read_at(file, 0x38, program_count);
  read_at(file, 0x3A, section_size);
  read_at(file, 0x3C, section_count);
  // e_type 3 is a shared object and e_machine 0x3E is x86-64.
  if (type != 3 || machine != 0x3E) {
    why = "not an x86-64 shared library";
    return false;
  }
  // An entry size under 56 bytes could not hold a 64-bit program header. Products of 16-bit fields
  // are widened to 64 bits first, so they cannot overflow.
  if (program_size < 56 ||
      !within(file, program_offset, std::uint64_t{program_size} * program_count) ||
      !within(file, section_offset, std::uint64_t{section_size} * section_count)) {
    return false;
  }
  for (std::uint16_t i = 0; i < program_count; ++i) {
    const std::uint64_t header = program_offset + std::uint64_t{i} * program_size;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // p_offset sits at 0x08 and p_filesz at 0x20 within each program header.
    read_at(file, header + 0x08, offset);
    read_at(file, header + 0x20, size);
    if (!within(file, offset, size)) {
      return false;
    }
  }
  return true;
}

// The headers and the raw data of every section lie within the file.
bool complete_pe(const Bytes& file, std::string& why) {
  std::uint32_t pe = 0;
  std::uint32_t signature = 0;
  std::uint16_t machine = 0;
  std::uint16_t section_count = 0;
  std::uint16_t optional_size = 0;
  std::uint16_t magic = 0;
  std::uint32_t headers_size = 0;
  // The PE header offset comes from the file itself, so every read here is checked. 0x3C holds
  // that offset, and the signature "PE\0\0" read little-endian is 0x00004550. The machine is at
  // +4, the section count at +6, the optional header size at +20, its magic at +24, and
  // SizeOfHeaders 60 bytes into the optional header.
  if (!read_at(file, 0x3C, pe) || !read_at(file, pe, signature) || signature != 0x00004550 ||
      !read_at(file, std::uint64_t{pe} + 4, machine) ||
      !read_at(file, std::uint64_t{pe} + 6, section_count) ||
      !read_at(file, std::uint64_t{pe} + 20, optional_size) ||
      !read_at(file, std::uint64_t{pe} + 24, magic) ||
      !read_at(file, std::uint64_t{pe} + 24 + 60, headers_size)) {
    return false;
  }
  // 0x8664 is the AMD64 machine and 0x20B the PE32+ optional header magic.
  if (machine != 0x8664 || magic != 0x20B) {
    why = "not an x86-64 (PE32+) library";
    return false;
  }
  // The section table follows the optional header. Each entry is 40 bytes, with SizeOfRawData at
  // 16 and PointerToRawData at 20.
  const std::uint64_t sections = std::uint64_t{pe} + 24 + optional_size;
  if (!within(file, 0, headers_size) ||
      !within(file, sections, std::uint64_t{section_count} * 40)) {
    return false;
  }
  for (std::uint16_t i = 0; i < section_count; ++i) {
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
    read_at(file, sections + std::uint64_t{i} * 40 + 16, raw_size);
    read_at(file, sections + std::uint64_t{i} * 40 + 20, raw_offset);
    if (!within(file, raw_offset, raw_size)) {
      return false;
    }
  }
  return true;
}

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool check_bytes(const std::string& path, const Bytes& file, std::string& error) {
  const std::string quoted = "'" + path + "'";
  if (file.empty()) {
    error = quoted + " is empty";
    return false;
  }
  const bool elf = is_elf(file);
  if (!elf && !is_pe(file)) {
    error = quoted + " is not a plug-in library (neither an ELF nor a PE file)";
    return false;
  }
  // One comparison catches both mismatches: an ELF file on Windows, or a PE file elsewhere.
  if (elf == kWindows) {
    error = elf ? quoted + " is a Linux plug-in; run it with the native host-simulator"
                : quoted +
                      " is a Windows plug-in; run it with host-simulator.exe (on Linux "
                      "under Wine: wine-run.sh host-simulator.exe ..., in the SDK's "
                      "lib/cmake/mp64 or this project's cmake/)";
    return false;
  }
  std::string why;
  if (!(elf ? complete_elf(file, why) : complete_pe(file, why))) {
    error = quoted + (why.empty() ? " is truncated or damaged: its headers reach past its " +
                                        std::to_string(file.size()) + " bytes"
                                  : " is " + why);
    return false;
  }
  return true;
}

}  // namespace

bool check_plugin_file(const std::string& path, std::string& error) {
  const auto content = read_user_file(path, error);
  if (!content) {
    return false;
  }
  // The contents are copied into Bytes because the checkers index that type.
  return check_bytes(path, Bytes(content->begin(), content->end()), error);
}

}  // namespace host_simulator
