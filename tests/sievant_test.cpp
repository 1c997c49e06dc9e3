// Sievant end to end: the built plug-in file, loaded and driven by the host simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/protocol/host_tables.h"
#include "host_simulator/protocol/registration.h"
#include "host_simulator/protocol/transcript.h"
#include "host_simulator/validation/validation.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

// One row of the expected registration transcript: kind, name and data are compared as text with
// the copies the simulator took of each call, and value is compared exactly unless it is -1.
struct Expected {
  const char* kind;
  const char* name;
  const char* data;
  std::intptr_t value;  // -1: any non-null address
};

// Every call the host sees, written out from the protocol.
const Expected kTranscript[] = {
    {"check_mp_internal", "version", "2024.7.11.1145", 0},
    {"check_mp_internal", "struct_size", "struct_size_app", 48744},
    {"check_mp_internal", "struct_size", "struct_size_tcan", 24},
    {"check_mp_internal", "struct_size", "struct_size_tcanfd", 80},
    {"check_mp_internal", "struct_size", "struct_size_tlin", 23},
    {"check_mp_internal", "struct_size", "struct_size_tflexray", 302},
    {"check_mp_internal", "struct_size", "struct_size_tethernetheader", 24},
    {"check_mp_internal", "struct_size", "struct_size_TMPVarInt", 24},
    {"check_mp_internal", "struct_size", "struct_size_TMPVarDouble", 24},
    {"check_mp_internal", "struct_size", "struct_size_TMPVarString", 24},
    {"check_mp_internal", "struct_size", "struct_size_TMPVarCAN", 24},
    {"check_mp_internal", "struct_size", "struct_size_TMPVarCANFD", 24},
    {"check_mp_internal", "struct_size", "struct_size_TMPVarLIN", 24},
    {"check_mp_internal", "struct_size", "struct_size_TLIBOrvMapping", 89},
    {"check_mp_internal", "struct_size", "struct_size_TLIBSystemVarDef", 149},
    {"check_mp_internal", "auto_start", "0", 0},
    {"check_mp_internal", "addr_conf", "app", -1},
    {"step_function", "step", "5", -1},
    {"on_custom_callback", "filter_can_frame", "const PCANFD ACAN", -1},
    {"on_custom_callback", "filter_lin_frame", "const PLIN ALIN", -1},
    {"on_custom_callback", "filter_flexray_frame", "const PFlexRay AFlexRay", -1},
    {"on_custom_callback", "filter_ethernet_frame", "const PEthernetHeader AEthernet", -1},
};
// Twenty-two rows, so refusal indices run 0 to 21; index 20 is the FlexRay filter and 21 the
// Ethernet filter.
constexpr std::size_t kCalls = sizeof kTranscript / sizeof kTranscript[0];

// Every test loads its own copy of the built plug-in, so one test's registration or initialisation
// leaves nothing behind for the next.
class Sievant : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = hs::PluginLibrary::load(plugin_path("Sievant"), error);
    // A fatal failure in SetUp stops gtest from running the test body, so plugin() never reads
    // through an empty library_.
    ASSERT_TRUE(library_) << error;
  }
  // Gives the exported entry points of the loaded file; the library_ pointer keeps them valid for
  // the whole test.
  const hs::PluginExports& plugin() const { return library_->exports(); }
  std::unique_ptr<hs::PluginLibrary> library_;
};

// The size is asserted before the loop so that indexing run.calls cannot go past its end, and
// every call must also pass an extra string that is empty but not null.
TEST_F(Sievant, RegistersExactlyTheExpectedCallsAndAnswersFive) {
  const hs::RegistrationRun run = hs::run_registration(plugin());
  ASSERT_EQ(run.calls.size(), kCalls);
  EXPECT_EQ(run.result, 5);
  for (std::size_t i = 0; i < kCalls; ++i) {
    const hs::RegistrationCall& call = run.calls[i];
    EXPECT_TRUE(call.host_passed_back) << i;
    EXPECT_EQ(call.kind.copy, kTranscript[i].kind) << i;
    EXPECT_EQ(call.name.copy, kTranscript[i].name) << i;
    EXPECT_EQ(call.data.copy, kTranscript[i].data) << i;
    EXPECT_FALSE(call.extra.is_null()) << i;
    EXPECT_EQ(call.extra.copy, "") << i;
    // Rows marked -1 carry addresses, whose values change from load to load, so only their being
    // non-zero is checked.
    if (kTranscript[i].value == -1) {
      EXPECT_NE(call.value, 0) << i;
    } else {
      EXPECT_EQ(call.value, kTranscript[i].value) << i;
    }
  }
}

// k is the zero-based index of the call the host refuses: registration must stop at it, so k + 1
// calls are recorded and the result is -1; for k = 0 only the version call happens.
TEST_F(Sievant, RefusalAtEachCallEndsRegistration) {
  for (std::size_t k = 0; k < kCalls; ++k) {
    const hs::RegistrationRun run = hs::run_registration(plugin(), k);
    EXPECT_EQ(run.calls.size(), k + 1) << "refused call " << k + 1;
    EXPECT_EQ(run.result, -1) << "refused call " << k + 1;
  }
  // Refusing the FlexRay filter: the Ethernet filter is never offered.
  const hs::RegistrationRun run = hs::run_registration(plugin(), 20);
  // The refused call is the last one recorded, so nothing after the FlexRay filter was offered.
  EXPECT_EQ(run.calls.back().name.copy, "filter_flexray_frame");
}

TEST_F(Sievant, DocumentsNothing) { EXPECT_TRUE(hs::run_documentation(plugin()).empty()); }

// The table copies sit at the addr_conf address: they are zero until initialize_miniprogram, a
// finalize before it succeeds without touching them, and a finalize after it leaves the copied
// bytes in place.
TEST_F(Sievant, InitializeCopiesTheTablesToTheRegisteredAddress) {
  const hs::PluginDescription d = hs::read_transcript(hs::run_registration(plugin())).description;
  hs::HostServices services;
  hs::HostTables tables(services);
  const auto* copies = reinterpret_cast<const std::uint8_t*>(d.addr_conf);
  for (std::size_t i = 0; i < kTableBlockSize; ++i) {
    ASSERT_EQ(copies[i], 0) << "table copies are zero before initialize_miniprogram, byte " << i;
  }
  EXPECT_EQ(plugin().finalize_miniprogram(), 0);
  EXPECT_EQ(plugin().initialize_miniprogram(tables.block()), 0);
  EXPECT_EQ(std::memcmp(copies, tables.block(), kTableBlockSize), 0);
  EXPECT_EQ(plugin().finalize_miniprogram(), 0);
  EXPECT_EQ(std::memcmp(copies, tables.block(), kTableBlockSize), 0);
}

// The four custom functions are the four filter registrations; each is called sixteen times over a
// record sized from its first parameter's type and filled with fresh random bytes, and seed 7
// makes every run use the same bytes.
TEST_F(Sievant, FiltersAnswerOneAndLeaveTheRecordAlone) {
  const hs::PluginDescription d = hs::read_transcript(hs::run_registration(plugin())).description;
  ASSERT_EQ(d.custom_functions.size(), 4U);
  std::mt19937 random(7);
  for (const hs::CustomFunction& f : d.custom_functions) {
    ASSERT_TRUE(f.parameters_known) << f.name;
    std::vector<std::uint8_t> record(hs::record_size(f.parameters[0].type));
    for (int round = 0; round < 16; ++round) {
      for (auto& b : record) {
        b = static_cast<std::uint8_t>(random());
      }
      const auto before = record;
      hs::Argument a;
      // Round 0 passes a null record address, so each filter must also answer 1 without a record.
      a.address = round == 0 ? 0 : reinterpret_cast<std::uintptr_t>(record.data());
      std::string error;
      EXPECT_EQ(hs::call_custom_function(f, {a}, error), 1) << f.name << error;
      EXPECT_EQ(record, before) << f.name;
    }
  }
}

// Skipped checks count as success; on a failure only the first detail line is shown next to the
// check's name.
TEST_F(Sievant, PassesValidation) {
  const hs::ValidationReport report = hs::validate_plugin(plugin_path("Sievant"), 1);
  for (const hs::CheckResult& c : report.checks) {
    EXPECT_TRUE(c.status == hs::CheckStatus::passed || c.status == hs::CheckStatus::skipped)
        << c.name << ": " << (c.details.empty() ? "" : c.details.front());
  }
}

}  // namespace
