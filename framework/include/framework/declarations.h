// Registration texts made at compile time from what they mean, so that a
// plug-in cannot get their format wrong and its registration and its
// documentation cannot disagree. Every text lives in static storage, as long
// as the plug-in is loaded.
//
// A custom function is declared once, by name and parameters:
//
//   constexpr framework::Parameter kAddParameters[] = {{"s32", "a"}, {"s32", "b"}};
//   constexpr framework::FunctionDeclaration kAdd{"Add", kAddParameters};
//
// Registration takes its name and parameter text "s32 a, s32 b" from it
// (custom_function<kAdd>(&Add), registration.h), documentation its name and
// its parameter entries (documented<kAdd>(), documentation.h).
//
// Parameter text: "void" without parameters, else "[const ]TYPE NAME" joined
// by ", ". Type words: u8 (std::uint8_t), pu8 (std::uint8_t*, address of
// bytes), s32 (std::int32_t), PCANFD (_TCANFD*), PLIN (_LIN*), PFlexRay
// (_TFlexRay*), PEthernetHeader (_TEthernetHeader*). Results are s32. Mark a
// parameter const when the function only reads through it: the host then
// lends read-only memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framework {

// A text of N characters and its terminating NUL, made by a constant expression.
template <std::size_t N>
struct FixedText {
  char chars[N + 1] = {};
  [[nodiscard]] constexpr const char* c_str() const { return chars; }
};

namespace detail {

constexpr std::size_t length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

constexpr bool same(const char* a, const char* b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

template <std::size_t N>
constexpr void append(FixedText<N>& text, std::size_t& at, const char* part) {
  for (std::size_t i = 0; part[i] != '\0'; ++i) {
    text.chars[at++] = part[i];
  }
}

constexpr std::size_t decimal_digits(std::uint32_t value) {
  std::size_t n = 1;
  for (; value >= 10; value /= 10) {
    ++n;
  }
  return n;
}

}  // namespace detail

// ---- CAN frame callbacks: data "ID,-1,0", the identifier in decimal -------

// Identifiers up to 0x7FF are standard, larger ones (up to 0x1FFFFFFF) extended;
// both are written as their plain value in decimal: 0x7C9 -> "1993,-1,0".
template <std::uint32_t Id>
struct CanCallbackData {
  static_assert(Id <= 0x1FFFFFFF, "a CAN identifier is at most 0x1FFFFFFF");
  static constexpr std::size_t kDigits = detail::decimal_digits(Id);
  static constexpr FixedText<kDigits + 5> make() {
    FixedText<kDigits + 5> made;
    std::uint32_t value = Id;
    for (std::size_t i = kDigits; i-- > 0; value /= 10) {
      made.chars[i] = static_cast<char>('0' + value % 10);
    }
    std::size_t at = kDigits;
    detail::append(made, at, ",-1,0");
    return made;
  }
  static constexpr FixedText<kDigits + 5> text = make();
};

// ---- Custom functions ------------------------------------------------------

struct Parameter {
  const char* type;  // a type word: "pu8", "s32", ...
  const char* name;  // "AData"
  bool is_const = false;
};

// A const parameter: {"pu8", "AData", framework::kConst}.
constexpr bool kConst = true;

constexpr const char* kTypeWords[] = {
    "u8", "pu8", "s32", "PCANFD", "PLIN", "PFlexRay", "PEthernetHeader"};

constexpr bool is_type_word(const char* word) {
  for (const char* known : kTypeWords) {
    if (detail::same(word, known)) {
      return true;
    }
  }
  return false;
}

struct FunctionDeclaration {
  // Without parameters.
  constexpr explicit FunctionDeclaration(const char* function_name)
      : name(function_name), parameters(nullptr), parameter_count(0) {}
  template <std::size_t N>
  constexpr FunctionDeclaration(const char* function_name, const Parameter (&list)[N])
      : name(function_name), parameters(list), parameter_count(N) {}

  const char* name;
  const Parameter* parameters;
  std::size_t parameter_count;
};

template <const FunctionDeclaration& F>
struct ParameterText {
  static constexpr bool types_known() {
    for (std::size_t i = 0; i < F.parameter_count; ++i) {
      if (!is_type_word(F.parameters[i].type)) {
        return false;
      }
    }
    return true;
  }
  static_assert(types_known(), "a parameter's type is not one of the host's type words");

  static constexpr std::size_t kLength = [] {
    if (F.parameter_count == 0) {
      return detail::length("void");
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < F.parameter_count; ++i) {
      n += (i == 0 ? 0U : 2U) + (F.parameters[i].is_const ? 6U : 0U) +
           detail::length(F.parameters[i].type) + 1U + detail::length(F.parameters[i].name);
    }
    return n;
  }();

  static constexpr FixedText<kLength> make() {
    FixedText<kLength> made;
    std::size_t at = 0;
    if (F.parameter_count == 0) {
      detail::append(made, at, "void");
    }
    for (std::size_t i = 0; i < F.parameter_count; ++i) {
      detail::append(made, at, i == 0 ? "" : ", ");
      detail::append(made, at, F.parameters[i].is_const ? "const " : "");
      detail::append(made, at, F.parameters[i].type);
      detail::append(made, at, " ");
      detail::append(made, at, F.parameters[i].name);
    }
    return made;
  }
  static constexpr FixedText<kLength> text = make();
};

}  // namespace framework
