// The framework's registration and documentation, fed with a list that holds
// every kind of ability out of order, read back through the host simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/documentation.h"
#include "framework/globals.h"
#include "framework/registration.h"
#include "host_simulator/protocol/host_tables.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"

namespace {

// Records and callbacks whose only role is their address, which registration passes to the host.
_TMPVarInt g_counter;
_TMPVarString g_label;
void on_rx(const _TCAN*) {}
void on_pretx(_TCAN*) {}
void on_change() {}
void on_key(std::int32_t) {}
std::int32_t do_nothing() { return 0; }
std::int32_t checksum(const std::uint8_t*, std::uint8_t) { return 0; }

// Checksum's two const parameters. The same declaration feeds both the registration text and the
// documentation.
constexpr framework::Parameter kChecksumParameters[] = {{"pu8", "AData", framework::kConst},
                                                        {"u8", "ALen", framework::kConst}};
constexpr framework::FunctionDeclaration kChecksum{"Checksum", kChecksumParameters};
constexpr framework::FunctionDeclaration kDoNothing{"DoNothing"};
// Only these two functions are documented, in this order.
constexpr framework::DocFunction kDocumented[] = {framework::documented<kChecksum>(),
                                                  framework::documented<kDoNothing>()};

// The four entry points the host simulator drives, taken from the framework's exported functions.
host_simulator::PluginExports exports() {
  host_simulator::PluginExports e;
  e.retrieve_mp_abilities = &retrieve_mp_abilities;
  e.initialize_miniprogram = &initialize_miniprogram;
  e.write_api_document_auto = &write_api_document_auto;
  e.finalize_miniprogram = &finalize_miniprogram;
  return e;
}

struct Row {
  std::string kind;
  std::string name;
  std::string data;
};

}  // namespace

// Supplies the framework's ability list. It holds every kind of ability once or twice, out of kind
// order, with auto start on.
std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  // Deliberately not grouped: the framework sends them in the host's kind order.
  const Ability abilities[] = {
      custom_function<kDoNothing>(&do_nothing),
      shortcut_callback("on_shortcut_Key", "Ctrl+K", &on_key),
      string_variable("Label", g_label),
      can_pretx_callback<0xF8>("on_can_pretx_Tx", &on_pretx),
      var_change_callback("on_var_change_Counter", "Counter", &on_change),
      can_rx_callback<0x7C9>("on_can_rx_Rx", &on_rx),
      int_variable("Counter", g_counter),
      custom_function<kChecksum>(&checksum),
  };
  return register_abilities(host, callback, AutoStart::on, abilities);
}

framework::PluginDocumentation framework::plugin_documentation() {
  // Group "Test" with the two documented functions.
  return {"Test", kDocumented, 2};
}

namespace {

// 26 calls = 15 preamble calls + 3 + 8 abilities. Abilities come out grouped by kind, and within a
// kind in list order, so Label precedes Counter and DoNothing precedes Checksum.
TEST(FrameworkRegistration, SendsPreambleThenAbilitiesGroupedByKind) {
  const auto run = host_simulator::run_registration(exports());
  ASSERT_EQ(run.calls.size(), 26U);
  EXPECT_EQ(run.result, 9);
  const auto reading = host_simulator::read_transcript(run);
  EXPECT_TRUE(reading.problems.empty()) << reading.problems.front();

  const std::vector<Row> tail = {
      {"check_mp_internal", "auto_start", "1"},
      {"check_mp_internal", "addr_conf", "app"},
      {"step_function", "step", "5"},
      {"var", "Label", "2,MA__,"},
      {"var", "Counter", "0,MA__,MHgx"},
      {"on_can_rx_callback", "on_can_rx_Rx", "1993,-1,0"},
      {"on_can_pretx_callback", "on_can_pretx_Tx", "248,-1,0"},
      {"on_var_change_callback", "on_var_change_Counter", "Counter"},
      {"on_shortcut_callback", "on_shortcut_Key", "Ctrl+K"},
      {"on_custom_callback", "DoNothing", "void"},
      {"on_custom_callback", "Checksum", "const pu8 AData, const u8 ALen"},
  };
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const auto& call = run.calls[15 + i];
    EXPECT_EQ(call.kind.copy, tail[i].kind) << i;
    EXPECT_EQ(call.name.copy, tail[i].name) << i;
    EXPECT_EQ(call.data.copy, tail[i].data) << i;
    // Every call carries a non-null, empty extra text.
    EXPECT_FALSE(call.extra.is_null());
    EXPECT_EQ(call.extra.copy, "");
  }
  // The addr_conf call passes the address of app, and each variable call passes the address of its
  // record.
  EXPECT_EQ(run.calls[16].value, reinterpret_cast<std::intptr_t>(&app));
  EXPECT_EQ(run.calls[18].value, reinterpret_cast<std::intptr_t>(&g_label));
  EXPECT_EQ(run.calls[19].value, reinterpret_cast<std::intptr_t>(&g_counter));
}

// Whichever call the host refuses, registration makes no further call and returns -1.
TEST(FrameworkRegistration, RefusalEndsAtOnceWithMinusOne) {
  const std::size_t total = host_simulator::run_registration(exports()).calls.size();
  for (std::size_t k = 0; k < total; ++k) {
    const auto run = host_simulator::run_registration(exports(), k);
    EXPECT_EQ(run.calls.size(), k + 1) << "refused call " << k;
    EXPECT_EQ(run.result, -1) << "refused call " << k;
  }
}

// Each function entry gives its parameter count and is followed by one entry per parameter,
// numbered from 0. A const parameter has flag 1.
TEST(FrameworkDocumentation, FunctionEntryThenItsParametersInOrder) {
  const auto calls = host_simulator::run_documentation(exports());
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_TRUE(calls[0].is_function);
  EXPECT_EQ(calls[0].function.copy, "Checksum");
  EXPECT_EQ(calls[0].group.copy, "Test");
  EXPECT_FALSE(calls[0].text1.is_null());
  EXPECT_EQ(calls[0].text1.copy, "");
  EXPECT_EQ(calls[0].text2.copy, "");
  EXPECT_EQ(calls[0].number, 2);
  EXPECT_FALSE(calls[1].is_function);
  EXPECT_EQ(calls[1].number, 0);
  EXPECT_EQ(calls[1].text1.copy, "AData");
  EXPECT_EQ(calls[1].text2.copy, "pu8");
  EXPECT_EQ(calls[1].flag, 1);
  EXPECT_EQ(calls[1].text3.copy, "");
  EXPECT_EQ(calls[2].number, 1);
  EXPECT_EQ(calls[2].text1.copy, "ALen");
  EXPECT_EQ(calls[2].text2.copy, "u8");
  EXPECT_TRUE(calls[3].is_function);
  EXPECT_EQ(calls[3].function.copy, "DoNothing");
  EXPECT_EQ(calls[3].number, 0);
}

// The texts the helpers make at compile time, against the host's formats written out.
constexpr framework::Parameter kEveryWord[] = {{"u8", "A"},
                                               {"pu8", "B", framework::kConst},
                                               {"s32", "C"},
                                               {"PCANFD", "D"},
                                               {"PLIN", "E"},
                                               {"PFlexRay", "F", framework::kConst},
                                               {"PEthernetHeader", "G"}};
constexpr framework::FunctionDeclaration kEveryWordFunction{"Every", kEveryWord};

TEST(FrameworkDeclarations, TextsInTheHostsFormats) {
  // The text is the identifier in decimal followed by ",-1,0". For example, 0x18DAF110 =
  // 417001744.
  EXPECT_STREQ(framework::CanCallbackData<0>::text.c_str(), "0,-1,0");
  EXPECT_STREQ(framework::CanCallbackData<0x7FF>::text.c_str(), "2047,-1,0");
  EXPECT_STREQ(framework::CanCallbackData<0x800>::text.c_str(), "2048,-1,0");
  EXPECT_STREQ(framework::CanCallbackData<0x18DAF110>::text.c_str(), "417001744,-1,0");
  EXPECT_STREQ(framework::CanCallbackData<0x1FFFFFFF>::text.c_str(), "536870911,-1,0");
  EXPECT_STREQ(framework::ParameterText<kDoNothing>::text.c_str(), "void");
  // A const parameter is written with "const " before its type word.
  EXPECT_STREQ(framework::ParameterText<kEveryWordFunction>::text.c_str(),
               "u8 A, const pu8 B, s32 C, PCANFD D, PLIN E, const PFlexRay F, "
               "PEthernetHeader G");
  constexpr framework::DocFunction every = framework::documented<kEveryWordFunction>();
  ASSERT_EQ(every.parameter_count, 7);
  EXPECT_STREQ(every.parameters[1].name, "B");
  EXPECT_STREQ(every.parameters[1].type, "pu8");  // the bare word, without const
  // A function without parameters documents a null parameter pointer.
  EXPECT_EQ(framework::documented<kDoNothing>().parameters, nullptr);
}

// Integer variables are written through the record the host filled in.
TEST(FrameworkRecords, IntegerVariablesReadAndWrite) {
  // Static so that captureless lambdas can reach it while still converting to plain function
  // pointers.
  static std::int32_t stored = 0;
  _TMPVarInt record{};
  // With no host functions filled in, both get and set throw MissingHostEntry.
  EXPECT_THROW((void)record.get(), framework::MissingHostEntry);
  EXPECT_THROW(record.set(1), framework::MissingHostEntry);
  record.get_fn = [](void*) { return stored; };
  record.set_fn = [](void*, std::int32_t value) {
    stored = value;
    return 0;
  };
  record.set(42);
  EXPECT_EQ(record.get(), 42);
}

// finalize returns 0 even before initialize. initialize copies kTableBlockSize bytes from the
// host's block into app, and com and test lie at fixed offsets after it in the same storage. After
// finalize, app still holds the host's handle.
TEST(FrameworkTables, InitializeCopiesTheBlockIntoContiguousGlobals) {
  EXPECT_EQ(finalize_miniprogram(), 0);
  host_simulator::HostServices services;
  host_simulator::HostTables tables(services);
  EXPECT_EQ(initialize_miniprogram(tables.block()), 0);
  EXPECT_EQ(std::memcmp(&app, tables.block(), kTableBlockSize), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(&com), reinterpret_cast<const char*>(&app) + 8432);
  EXPECT_EQ(reinterpret_cast<const char*>(&test), reinterpret_cast<const char*>(&app) + 16688);
  EXPECT_EQ(finalize_miniprogram(), 0);
  EXPECT_EQ(app.handle, tables.app_handle());
}

}  // namespace
