/*
 * Lists the exported symbol names of a 64-bit library image held as bytes and returns them sorted.
 * For a little-endian ELF file they are the defined, global or weak, default- or
 * protected-visibility symbols of its dynamic symbol sections. For a PE32+ file they are the names
 * in its export directory, whose RVAs are turned into file offsets through the section headers.
 * Malformed input yields no value with a reason in error, while a PE without an export directory
 * yields an empty list.
 */
#include "host_simulator/protocol/export_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "binary_reader.h"
#include "host_simulator/protocol/user_file.h"

namespace host_simulator {
namespace {

std::optional<std::vector<std::string>> elf_exports(const Bytes& file, std::string& error) {
  // Byte 4 of 2 means the 64-bit class and byte 5 of 1 means little-endian; 64 bytes cover the
  // whole ELF64 header.
  if (file.size() < 64 || file[4] != 2 || file[5] != 1) {
    error = "not a 64-bit little-endian ELF file";
    return std::nullopt;
  }
  std::uint64_t section_offset = 0;
  std::uint16_t section_size = 0;
  std::uint16_t section_count = 0;
  // Left unchecked because the 64-byte minimum already covers e_shoff, e_shentsize and e_shnum.
  read_at(file, 0x28, section_offset);
  read_at(file, 0x3A, section_size);
  read_at(file, 0x3C, section_count);
  std::vector<std::string> names;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = section_offset + std::uint64_t{i} * section_size;
    std::uint32_t type = 0;
    std::uint32_t link = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entry_size = 0;
    // These offsets are sh_type, sh_offset, sh_size, sh_link and sh_entsize in an ELF64 section
    // header.
    if (!read_at(file, header + 4, type) || !read_at(file, header + 0x18, offset) ||
        !read_at(file, header + 0x20, size) || !read_at(file, header + 0x28, link) ||
        !read_at(file, header + 0x38, entry_size)) {
      error = "ELF section headers reach past the end of the file";
      return std::nullopt;
    }
    constexpr std::uint32_t kDynamicSymbols = 11;
    // Type 11 is the dynamic symbol table; an entry below 24 bytes cannot hold an ELF64 symbol.
    if (type != kDynamicSymbols || entry_size < 24) {
      continue;
    }
    std::uint64_t strings = 0;
    // sh_link names the string table section, whose sh_offset is read from its own header.
    if (!read_at(file, section_offset + std::uint64_t{link} * section_size + 0x18, strings)) {
      error = "ELF string table header out of bounds";
      return std::nullopt;
    }
    // Stops before a trailing partial entry, so a size of 50 with 24-byte entries reads two
    // symbols.
    for (std::uint64_t s = 0; s + entry_size <= size; s += entry_size) {
      std::uint32_t name = 0;
      unsigned char info = 0;
      unsigned char other = 0;
      std::uint16_t section = 0;
      if (!read_at(file, offset + s, name) || !read_at(file, offset + s + 4, info) ||
          !read_at(file, offset + s + 5, other) || !read_at(file, offset + s + 6, section)) {
        error = "ELF symbol table out of bounds";
        return std::nullopt;
      }
      const int binding = info >> 4;
      const bool global = binding == 1 || binding == 2;  // global or weak
      // Visibility 0 is default and 3 is protected; hidden and internal symbols are skipped.
      const bool visible = (other & 3) == 0 || (other & 3) == 3;
      std::string text;
      // Section 0 marks an undefined symbol. A name that cannot be read is skipped rather than
      // treated as an error.
      if (section != 0 && global && visible && read_text(file, strings + name, text) &&
          !text.empty()) {
        names.push_back(text);
      }
    }
  }
  return names;
}

std::optional<std::vector<std::string>> pe_exports(const Bytes& file, std::string& error) {
  std::uint32_t pe = 0;
  std::uint32_t signature = 0;
  // The PE header offset sits at 0x3C, and the signature is "PE" followed by two zero bytes.
  if (!read_at(file, 0x3C, pe) || !read_at(file, pe, signature) || signature != 0x00004550) {
    error = "no PE signature";
    return std::nullopt;
  }
  std::uint16_t section_count = 0;
  std::uint16_t optional_size = 0;
  std::uint16_t magic = 0;
  read_at(file, pe + 6, section_count);
  read_at(file, pe + 20, optional_size);
  const std::uint64_t optional = pe + 24;
  // 0x20B marks the PE32+ optional header.
  if (!read_at(file, optional, magic) || magic != 0x20B) {
    error = "not a PE32+ (64-bit) image";
    return std::nullopt;
  }
  std::uint32_t export_rva = 0;
  std::uint32_t export_size = 0;
  // In PE32+, the data directories start 112 bytes into the optional header, and the export
  // directory comes first.
  read_at(file, optional + 112, export_rva);
  read_at(file, optional + 116, export_size);
  if (export_rva == 0 || export_size == 0) {
    return std::vector<std::string>{};
  }
  // Section headers follow the optional header, whose size comes from the file header; each one is
  // 40 bytes.
  const std::uint64_t sections = optional + optional_size;
  auto to_offset = [&](std::uint32_t rva, std::uint64_t& offset) {
    for (std::uint16_t i = 0; i < section_count; ++i) {
      const std::uint64_t h = sections + std::uint64_t{i} * 40;
      std::uint32_t virtual_size = 0;
      std::uint32_t virtual_address = 0;
      std::uint32_t raw_size = 0;
      std::uint32_t raw_offset = 0;
      if (!read_at(file, h + 8, virtual_size) || !read_at(file, h + 12, virtual_address) ||
          !read_at(file, h + 16, raw_size) || !read_at(file, h + 20, raw_offset)) {
        return false;
      }
      // Matches against the larger of the virtual and raw sizes: a section at virtual address
      // 0x1000 with raw offset 0x400 maps RVA 0x1234 to offset 0x634.
      const std::uint32_t extent = std::max(virtual_size, raw_size);
      if (rva >= virtual_address && rva - virtual_address < extent) {
        offset = std::uint64_t{raw_offset} + (rva - virtual_address);
        return true;
      }
    }
    return false;
  };
  std::uint64_t directory = 0;
  std::uint32_t name_count = 0;
  std::uint32_t names_rva = 0;
  std::uint64_t names_offset = 0;
  // Offsets 24 and 32 of the export directory are NumberOfNames and AddressOfNames.
  if (!to_offset(export_rva, directory) || !read_at(file, directory + 24, name_count) ||
      !read_at(file, directory + 32, names_rva) || !to_offset(names_rva, names_offset)) {
    error = "PE export directory out of bounds";
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < name_count; ++i) {
    std::uint32_t rva = 0;
    std::uint64_t offset = 0;
    std::string text;
    // Unlike the ELF path, a single unreadable name fails the whole listing.
    if (!read_at(file, names_offset + std::uint64_t{i} * 4, rva) || !to_offset(rva, offset) ||
        !read_text(file, offset, text)) {
      error = "PE export name out of bounds";
      return std::nullopt;
    }
    names.push_back(text);
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> export_names_of(const std::vector<unsigned char>& file,
                                                        std::string& error) {
  std::optional<std::vector<std::string>> names;
  if (is_elf(file)) {
    names = elf_exports(file, error);
  } else if (is_pe(file)) {
    names = pe_exports(file, error);
  } else {
    error = "neither an ELF nor a PE file";
  }
  if (names) {
    // Sorting gives the same order whichever format the names came from.
    std::sort(names->begin(), names->end());
  }
  return names;
}

std::optional<std::vector<std::string>> read_export_names(const std::string& path,
                                                          std::string& error) {
  const auto content = read_user_file(path, error);
  if (!content) {
    return std::nullopt;
  }
  const Bytes file(content->begin(), content->end());
  auto names = export_names_of(file, error);
  // Prefixes the path only for a format mismatch, so the message reads "'lib.so' is neither an ELF
  // nor a PE file"; parse errors keep their own wording.
  if (!names && !is_elf(file) && !is_pe(file)) {
    error = "'" + path + "' is " + error;
  }
  return names;
}

}  // namespace host_simulator
