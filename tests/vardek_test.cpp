// Vardek end to end: the built plug-in file in the simulated host, with its
// bus, variables and control unit.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "host_simulator/bus/simulated_host.h"
#include "host_simulator/protocol/custom_call.h"
#include "host_simulator/protocol/registration.h"
#include "plugin_path.h"

namespace hs = host_simulator;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies all eight data bytes whatever the frame's dlc says.
Bytes data_of(const _TCAN& frame) { return Bytes(frame.data, frame.data + 8); }

// Loads Vardek into host_ before every test; tests that need a fresh or special host call open
// again, which replaces session_ with one attached to that host.
class Vardek : public ::testing::Test {
 protected:
  // Opens the plug-in, attaches the session to the host and requires registration without
  // problems; the streamed front() is only evaluated when the assertion fails, that is when the
  // list is not empty.
  void open(hs::SimulatedHost& host) {
    std::string error;
    session_ = hs::Session::open(plugin_path("Vardek"), host, error);
    ASSERT_TRUE(session_) << error;
    host.attach(*session_);
    ASSERT_TRUE(session_->registration_problems().empty())
        << session_->registration_problems().front();
  }
  void SetUp() override { open(host_); }

  // Frames in the bus trace marked from_host, in trace order.
  std::vector<_TCAN> host_frames(const hs::SimulatedHost& host) const {
    std::vector<_TCAN> frames;
    for (const hs::TracedFrame& t : const_cast<hs::SimulatedHost&>(host).bus().trace()) {
      if (t.from_host) {
        frames.push_back(t.frame);
      }
    }
    return frames;
  }

  // Calls a custom function by its registered name; a failed call is recorded as a test failure
  // and answers -999.
  std::int32_t call(const std::string& name, const std::vector<hs::Argument>& arguments) {
    std::string error;
    const auto result =
        hs::call_custom_function(*session_->description().find_custom(name), arguments, error);
    EXPECT_TRUE(result) << error;
    return result.value_or(-999);
  }

  // Passes the vector's address as the pointer argument and length as the count; the plug-in reads
  // the bytes in this process.
  std::int32_t checksum(const Bytes& bytes, std::int64_t length) {
    hs::Argument data;
    data.address = reinterpret_cast<std::uintptr_t>(bytes.data());
    hs::Argument count;
    count.value = length;
    return call("MakeCheckSum", {data, count});
  }

  // Calls the single receive callback directly on a frame with identifier 0x7C9, skipping the bus;
  // all eight bytes are copied even when dlc is smaller, which one reply row depends on.
  void receive(const Bytes& data, std::uint8_t dlc = 8) {
    _TCAN frame;
    frame.init_w_std_id(0x7C9, dlc);
    std::memcpy(frame.data, data.data(), 8);
    const auto& rx = session_->description().can_rx;
    ASSERT_EQ(rx.size(), 1U);
    reinterpret_cast<void (*)(const _TCAN*)>(rx[0].address)(&frame);
  }

  std::string text(const char* name) { return session_->variables().find(name)->text; }

  hs::SimulatedHost host_;
  std::unique_ptr<hs::Session> session_;
};

TEST_F(Vardek, RegistersElevenAbilitiesAndDocumentsTwoFunctions) {
  // 28 calls in all; the last eleven, from index 17, are the abilities, matching the result of 11.
  const hs::RegistrationRun run = hs::run_registration(session_->plugin());
  ASSERT_EQ(run.calls.size(), 28U);
  EXPECT_EQ(run.result, 11);
  EXPECT_EQ(run.calls[15].data.copy, "1");  // starts automatically
  // The identifiers in the callback data are decimal: 1993 is 0x7C9, 248 is 0xF8 and 252 is 0xFC.
  const std::vector<std::vector<std::string>> abilities = {
      {"step_function", "step", "5"},
      {"var", "CAN7C1", "0,MA__,MHgx"},
      {"var", "DSPVersion", "2,MA__,"},
      {"var", "MCUVersion", "2,MA__,"},
      {"on_can_rx_callback", "on_can_rx_CAN_Rx_7C9", "1993,-1,0"},
      {"on_can_pretx_callback", "on_can_pretx_CAN_PreTx_0xF8", "248,-1,0"},
      {"on_can_pretx_callback", "on_can_pretx_CAN_PreTx_0xFC", "252,-1,0"},
      {"on_var_change_callback", "on_var_change_On_VarCAN7C1", "CAN7C1"},
      {"on_shortcut_callback", "on_shortcut_ReadVer", "Ctrl+R"},
      {"on_custom_callback", "ReadVer", "void"},
      {"on_custom_callback", "MakeCheckSum", "const pu8 AData, const u8 ALen"},
  };
  for (std::size_t i = 0; i < abilities.size(); ++i) {
    const hs::RegistrationCall& c = run.calls[17 + i];
    EXPECT_EQ((std::vector<std::string>{c.kind.copy, c.name.copy, c.data.copy}), abilities[i]);
    EXPECT_EQ(c.extra.copy, "");
  }
  // Four documentation records: a function record for MakeCheckSum with number 2, its two
  // parameters numbered 0 and 1, then ReadVer with 0.
  const std::vector<hs::DocumentationCall> docs = hs::run_documentation(session_->plugin());
  ASSERT_EQ(docs.size(), 4U);
  EXPECT_TRUE(docs[0].is_function);
  EXPECT_EQ(docs[0].function.copy, "MakeCheckSum");
  EXPECT_EQ(docs[0].group.copy, "Vardek");
  EXPECT_EQ(docs[0].text1.copy, "");
  EXPECT_EQ(docs[0].text2.copy, "");
  EXPECT_EQ(docs[0].number, 2);
  EXPECT_EQ((std::vector<std::string>{docs[1].function.copy, docs[1].text1.copy, docs[1].text2.copy,
                                      docs[1].text3.copy}),
            (std::vector<std::string>{"MakeCheckSum", "AData", "pu8", ""}));
  EXPECT_EQ(docs[1].number, 0);
  EXPECT_EQ(docs[1].flag, 1);
  EXPECT_EQ(docs[2].text1.copy, "ALen");
  EXPECT_EQ(docs[2].text2.copy, "u8");
  EXPECT_EQ(docs[2].number, 1);
  EXPECT_TRUE(docs[3].is_function);
  EXPECT_EQ(docs[3].function.copy, "ReadVer");
  EXPECT_EQ(docs[3].number, 0);
}

TEST_F(Vardek, EachTriggerSendsRequestWaitsThenSendsFlowControl) {
  const Bytes request = {0x03, 0x22, 0xF1, 0x94, 0, 0, 0, 0};
  const Bytes flow_control = {0x30, 0x00, 0x14, 0, 0, 0, 0, 0};
  // Four ways to start a read; writing -77 shows that any written value triggers it, not only 1.
  const std::vector<std::string> triggers = {"shortcut", "variable", "call", "variable again"};
  for (const std::string& trigger : triggers) {
    // Each trigger gets its own host, so traces and waits from earlier triggers do not add up.
    hs::SimulatedHost host;
    open(host);
    std::string error;
    if (trigger == "shortcut") {
      ASSERT_TRUE(host.press("Ctrl+R", error)) << error;
    } else if (trigger == "call") {
      EXPECT_EQ(call("ReadVer", {}), 0);
    } else {
      ASSERT_TRUE(host.set_variable("CAN7C1", trigger == "variable" ? "1" : "-77", error));
    }
    const std::vector<_TCAN> frames = host_frames(host);
    // Exactly two frames from the host per trigger: the request, then flow control after the
    // single wait.
    ASSERT_EQ(frames.size(), 2U) << trigger;
    for (const _TCAN& f : frames) {
      EXPECT_EQ(f.id, 0x7C1);
      EXPECT_EQ(f.channel, 0);
      EXPECT_EQ(f.dlc, 8);
      EXPECT_EQ(f.frame_flags, 0);  // standard, data, transmit bit clear
      EXPECT_EQ(std::uint64_t{f.host_value}, 0U);
    }
    EXPECT_EQ(data_of(frames[0]), request) << trigger;
    EXPECT_EQ(data_of(frames[1]), flow_control) << trigger;
    ASSERT_EQ(host.waits().size(), 1U);
    // One wait of 20 named "ddd" lies between the two frames, and the run is not ended.
    EXPECT_EQ(host.waits()[0], std::make_pair(20, std::string("ddd")));
    EXPECT_FALSE(host.terminated());
  }
}

TEST_F(Vardek, VersionReadAgainstTheControlUnit) {
  std::string error;
  ASSERT_TRUE(host_.press("Ctrl+R", error));
  // The first reply frame arrived during the wait, so the MCU version is set when press returns;
  // the DSP version needs its consecutive frame, which comes after advancing the bus 100 ms.
  EXPECT_EQ(text("MCUVersion"), "105");  // the first frame arrived during the wait
  host_.bus().advance(100 * hs::kMillisecond);
  EXPECT_EQ(text("DSPVersion"), "2024071");
}

TEST_F(Vardek, ReplyFramesDecodeAsTheyShould) {
  struct Case {
    Bytes data;
    std::uint8_t dlc;
    const char* mcu;  // expected afterwards
    const char* dsp;
  };
  // Rows run in order on one session, so each row's expected text includes what earlier rows left.
  // The rows show each byte's low nibble added to '0': 31 gives '1', 0A gives ':', 3F gives '?',
  // F0 gives '0'.
  const Case cases[] = {
      {{0x10, 0x13, 0x62, 0xF1, 0x94, 0x31, 0x32, 0x33}, 8, "123", ""},
      {{0x10, 0x13, 0x62, 0xF1, 0x94, 0x01, 0x0A, 0x3F}, 8, "1:?", ""},
      {{0x21, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36}, 8, "1:?", "0123456"},
      {{0x21, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96}, 8, "1:?", "0123456"},
      {{0x21, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}, 8, "1:?", "6543210"},
      {{0x21, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 8, "1:?", "0123456"},
      // Changes nothing: another length, a later consecutive frame, a negative response.
      {{0x10, 0x14, 0x62, 0xF1, 0x94, 0x39, 0x39, 0x39}, 8, "1:?", "0123456"},
      {{0x22, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, 8, "1:?", "0123456"},
      {{0x03, 0x7F, 0x22, 0x31, 0x00, 0x00, 0x00, 0x00}, 8, "1:?", "0123456"},
      // DLC is not looked at: stale bytes after 21 31 still count.
      {{0x21, 0x31, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34}, 2, "1:?", "1987654"},
  };
  for (const Case& c : cases) {
    receive(c.data, c.dlc);
    EXPECT_EQ(text("MCUVersion"), c.mcu);
    EXPECT_EQ(text("DSPVersion"), c.dsp);
  }
}

TEST_F(Vardek, MakeCheckSumWhateverTheLength) {
  struct Case {
    Bytes data;
    std::int32_t sum;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0x10},
      {{0, 0, 0, 0, 0, 0, 0, 0xF0}, 0x00},
      {{0xAA, 1, 2, 3, 4, 5, 6, 7}, 0x10},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, 0xF0},
  };
  for (const Case& c : cases) {
    // Lengths 8, 0, 1 and 255 all give the same sum, so ALen does not change the result.
    for (std::int64_t length : {8, 0, 1, 255}) {
      EXPECT_EQ(checksum(c.data, length), c.sum) << "ALen " << length;
    }
  }
  // A default-constructed data argument with count 8 makes the function answer -1.
  hs::Argument null_data;
  hs::Argument eight;
  eight.value = 8;
  EXPECT_EQ(call("MakeCheckSum", {null_data, eight}), -1);
}

TEST_F(Vardek, ChecksumFilledBeforeTransmissionOtherBytesKept) {
  struct Case {
    std::int32_t id;
    Bytes in;
    Bytes out;
  };
  // Input byte 0 of 5A and of 00 both give F0 in the first two rows, so the old byte 0 does not
  // enter the sum.
  const Case cases[] = {
      {0xF8,
       {0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
       {0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
      {0xF8,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
       {0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
      // Live counter 15 wraps: byte 7 F3 enters as 03.
      {0xFC,
       {0x99, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3},
       {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3}},
      // 01^02^04^08^10^20 = 3F, and 3F ^ (40 + 10) = 6F.
      {0xFC,
       {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40},
       {0x6F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40}},
  };
  for (const Case& c : cases) {
    _TCAN frame;
    frame.init_w_std_id(c.id, 8);
    // Non-default channel, flags, reserved and host_value make any change to the header visible.
    frame.channel = 3;
    frame.frame_flags = 0xF9;
    frame.reserved = 0x5A;
    frame.host_value = 0x0123456789ABCDEFULL;
    std::memcpy(frame.data, c.in.data(), 8);
    host_.transmit(frame);
    const _TCAN& sent = host_.bus().trace().back().frame;
    EXPECT_EQ(data_of(sent), c.out);
    // The first 16 bytes, the header, must leave the pre-transmit callback as the host handed them
    // in.
    EXPECT_EQ(std::memcmp(&sent, &frame, 16), 0) << "header bytes changed";
  }
}

// Both host entries throw, standing for a host call that fails.
class ThrowingHost : public hs::SimulatedHost {
 public:
  void transmit_can(const _TCAN&) override { throw std::runtime_error("bus off"); }
  void set_can_signal_value(const TMPSignalLayout&, std::uint8_t*, double) override {
    throw std::runtime_error("no database");
  }
};

TEST_F(Vardek, AThrowingHostEntryIsCaughtLoggedAndEndsTheRun) {
  ThrowingHost host;
  open(host);
  // The transmit entry throws inside ReadVer; the plug-in catches it, logs one level 1 record
  // naming the function and its source file, asks once to terminate, and answers 270.
  EXPECT_EQ(call("ReadVer", {}), 270);
  ASSERT_EQ(host.application_log().size(), 1U);
  const hs::LogRecord& log = host.application_log()[0].record;
  EXPECT_EQ(log.message, "CRASH detected");
  EXPECT_EQ(log.level, 1);
  EXPECT_EQ(log.function, "ReadVer");
  EXPECT_NE(log.file.find("Vardek.cpp"), std::string::npos) << log.file;
  EXPECT_GT(log.line, 0);
  EXPECT_EQ(host.terminate_requests(), 1);
  EXPECT_TRUE(host.waits().empty());  // the failed transmission skipped the rest

  // A pre-transmit callback that fails leaves the frame as the host passed it.
  _TCAN frame;
  frame.init_w_std_id(0xF8, 8);
  frame.data[0] = 0x5A;
  frame.data[1] = 0x11;
  const auto& pretx = session_->description().can_pretx;
  // Called directly on the first pre-transmit callback; the throwing signal setter leaves the data
  // bytes as given and raises the terminate count to 2.
  reinterpret_cast<void (*)(_TCAN*)>(pretx[0].address)(&frame);
  EXPECT_EQ(frame.data[0], 0x5A);
  EXPECT_EQ(host.application_log().back().record.function, "on_can_pretx_CAN_PreTx_0xF8");
  EXPECT_EQ(host.terminate_requests(), 2);

  // A variable write that throws inside the receive callback.
  session_->variables().on_change = [](const hs::Variable&) {
    throw std::runtime_error("variable store full");
  };
  // With on_change throwing, the MCU version write this reply makes fails inside the receive
  // callback, which logs under its own name and asks to terminate a third time.
  receive({0x10, 0x13, 0x62, 0xF1, 0x94, 0x31, 0x32, 0x33});
  EXPECT_EQ(host.application_log().back().record.function, "on_can_rx_CAN_Rx_7C9");
  EXPECT_EQ(host.terminate_requests(), 3);
}

// Registration only, with no initialize_miniprogram: each ability must return without crashing;
// ReadVer answers 270 and the pre-transmit callback leaves byte 0 alone.
TEST(VardekUninitialised, AbilitiesBeforeTheTablesFailQuietly) {
  std::string error;
  auto library = hs::PluginLibrary::load(plugin_path("Vardek"), error);
  ASSERT_TRUE(library) << error;
  const hs::PluginDescription d =
      hs::read_transcript(hs::run_registration(library->exports())).description;
  // No initialize_miniprogram, and the variable records still empty.
  EXPECT_EQ(reinterpret_cast<std::int32_t (*)()>(d.find_custom("ReadVer")->address)(), 270);
  _TCAN frame;
  frame.init_w_std_id(0x7C9, 8);
  frame.data[0] = 0x21;
  reinterpret_cast<void (*)(const _TCAN*)>(d.can_rx[0].address)(&frame);
  frame.init_w_std_id(0xF8, 8);
  frame.data[0] = 0x77;
  reinterpret_cast<void (*)(_TCAN*)>(d.can_pretx[0].address)(&frame);
  EXPECT_EQ(frame.data[0], 0x77);
  // The shortcut callback takes the key character; the variable-change callback takes no argument.
  reinterpret_cast<void (*)(std::int32_t)>(d.shortcuts[0].address)('R');
  reinterpret_cast<void (*)()>(d.var_change[0].address)();
}

}  // namespace
