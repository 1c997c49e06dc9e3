#include "host_simulator/bus/scenario.h"

#include <gtest/gtest.h>

namespace hs = host_simulator;

namespace {

TEST(Scenario, ParsesEveryKindOfStep) {
  const char* text =
      "# a comment\n"
      "press Ctrl+R\n"
      "\n"
      "set MCUVersion \"1 2 3\"\n"
      "send 0F8 5A 11 22 33 44 55 66 77\n"
      "send 18DAF110 0102\n"
      "call MakeCheckSum --hex 0000000000000000\n"
      "advance 100\n"
      "ecu-record 1052024071000000\n"
      "expect var DSPVersion 2024071\n"
      "expect frame 0F8 XX112233\n"
      "expect result 0x10\n"
      "receive 7C9 1013\n"
      "ecu-ids 18DA10F1 18DAF110\n";
  std::string error;
  const auto steps = hs::parse_scenario(text, error);
  ASSERT_TRUE(steps) << error;
  ASSERT_EQ(steps->size(), 12U);
  EXPECT_EQ((*steps)[0].kind, hs::StepKind::press);
  EXPECT_EQ((*steps)[0].line, 2);
  EXPECT_EQ((*steps)[1].words[1], "1 2 3");
  const _TCAN& f = (*steps)[2].frame;
  EXPECT_EQ(f.id, 0xF8);
  EXPECT_EQ(f.dlc, 8);
  EXPECT_EQ(f.data[0], 0x5A);
  EXPECT_EQ(f.data[7], 0x77);
  EXPECT_TRUE((*steps)[3].frame.frame_flags & _TCAN::kExtendedBit);
  EXPECT_EQ((*steps)[3].frame.dlc, 2);
  EXPECT_EQ((*steps)[5].number, 100);
  EXPECT_EQ((*steps)[6].record[0], '1');
  EXPECT_EQ((*steps)[8].pattern, (std::vector<int>{-1, 0x11, 0x22, 0x33}));
  EXPECT_EQ((*steps)[9].number, 16);
  EXPECT_EQ((*steps)[10].kind, hs::StepKind::receive);
  EXPECT_EQ((*steps)[10].frame.id, 0x7C9);
  EXPECT_FALSE((*steps)[10].frame.get_is_tx());
  EXPECT_EQ((*steps)[11].request_id, 0x18DA10F1);
  EXPECT_EQ((*steps)[11].response_id, 0x18DAF110);
}

TEST(Scenario, RefusesBadLinesNamingThem) {
  for (const char* line :
       {"jump", "press", "send 0F8 0102030405060708090A", "send XYZ 00", "send 20000000 00",
        "receive", "receive 7C9 0102030405060708090A", "ecu-ids 7C1", "ecu-ids 7C1 20000000",
        "advance -5", "advance soon", "expect var A", "expect frame 0F8 1", "expect result many",
        "ecu-record short", "set A \"unclosed"}) {
    std::string error;
    EXPECT_FALSE(hs::parse_scenario(std::string("press Ctrl+R\n") + line, error)) << line;
    EXPECT_NE(error.find("line 2"), std::string::npos) << line << ": " << error;
  }
}

}  // namespace
