/*
 * Checks parse_parameter_list, which turns C-style parameter text into entries of a const flag, a
 * ParameterType and a name, or answers nothing and fills `error`. The tests cover the lists it
 * accepts, an error that quotes the word at fault, and a table of texts it must refuse.
 */
#include "host_simulator/protocol/parameter_list.h"

#include <gtest/gtest.h>

namespace hs = host_simulator;

namespace {

TEST(ParameterList, ReadsTheListsInUse) {
  std::string error;
  auto none = hs::parse_parameter_list("void", error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto checksum = hs::parse_parameter_list("const pu8 AData, const u8 ALen", error);
  ASSERT_TRUE(checksum) << error;
  ASSERT_EQ(checksum->size(), 2U);
  EXPECT_TRUE((*checksum)[0].is_const);
  EXPECT_EQ((*checksum)[0].type, hs::ParameterType::pu8);
  EXPECT_EQ((*checksum)[0].name, "AData");
  EXPECT_EQ((*checksum)[1].type, hs::ParameterType::u8);

  auto crc = hs::parse_parameter_list("pu8 data, s32 datalen", error);
  ASSERT_TRUE(crc) << error;
  EXPECT_FALSE((*crc)[0].is_const);
  EXPECT_EQ((*crc)[1].type, hs::ParameterType::s32);

  auto frame = hs::parse_parameter_list("const PEthernetHeader AEthernet", error);
  ASSERT_TRUE(frame) << error;
  // Pointer-to-record types carry a size: the PEthernetHeader entry's record_size must be 24
  // bytes.
  EXPECT_EQ(hs::record_size((*frame)[0].type), 24U);
}

TEST(ParameterList, TheErrorNamesTheOffendingWord) {
  for (const auto& [text, word] :
       {std::pair{"pu8 a, u16 b", "u16"}, {"pu8 1a", "1a"}, {"s32 x, s32 x", "x"}}) {
    std::string error;
    EXPECT_FALSE(hs::parse_parameter_list(text, error)) << text;
    EXPECT_NE(error.find(std::string("\"") + word + "\""), std::string::npos)
        << text << ": " << error;
  }
}

TEST(ParameterList, RefusesWhatDoesNotFit) {
  // Spacing is strict: after a comma comes exactly one space, two spaces before a name fail, and
  // "void" stands only alone.
  for (const char* text : {"", "pu8", "u16 x", "const", "const pu8", "pu8 a,s32 b", "pu8 a, pu8 a",
                           "pu8 1a", "const const pu8 a", "pu8  a", "void, u8 a"}) {
    std::string error;
    EXPECT_FALSE(hs::parse_parameter_list(text, error)) << '"' << text << '"';
    EXPECT_FALSE(error.empty()) << '"' << text << '"';
  }
}

}  // namespace
