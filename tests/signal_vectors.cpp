// Prints Vardek's signal descriptors and the host simulator's signal setter at
// work, for an independent database tool to check:
//   DESC NAME HEX26          the descriptor's bytes
//   CASE NAME RAW VALUE BASE RESULT   RESULT = BASE after writing VALUE
// Usage: signal_vectors SEED COUNT
#include <cstdio>
#include <random>
#include <string>

#include "hex_text.h"
#include "host_simulator/bus/signal_codec.h"
#include "vehicle.h"

namespace {

// Pairs the name printed on DESC and CASE lines with the layout that is dumped and written.
struct Named {
  const char* name;
  TMPSignalLayout layout;
};

// The thirteen descriptors, and Motorola-order signals of a test message.
const Named kSignals[] = {
    {"Checksum_HCU_1_6_HCU_1_6_1", Checksum_HCU_1_6_HCU_1_6_1},
    {"HCU_DCDCPrechargeCurrentLimit_HCU_1_6_1", HCU_DCDCPrechargeCurrentLimit_HCU_1_6_1},
    {"HCU_DCDCEnable_HCU_1_6_1", HCU_DCDCEnable_HCU_1_6_1},
    {"HCU_DCDCHVOutputVoltageRequest_HCU_1_6_1", HCU_DCDCHVOutputVoltageRequest_HCU_1_6_1},
    {"HCU_DischargePermission_HCU_1_6_1", HCU_DischargePermission_HCU_1_6_1},
    {"HCU_ChargeLockCmd_AC_HCU_1_6_1", HCU_ChargeLockCmd_AC_HCU_1_6_1},
    {"LiveCounter_HCU_1_6_HCU_1_6_1", LiveCounter_HCU_1_6_HCU_1_6_1},
    {"Checksum_EEM_2_EEM_2_1", Checksum_EEM_2_EEM_2_1},
    {"EEM_DCDCLVOutputVoltageRequest_EEM_2_1", EEM_DCDCLVOutputVoltageRequest_EEM_2_1},
    {"EEM_DCDCModeControl_EEM_2_1", EEM_DCDCModeControl_EEM_2_1},
    {"EEM_DCDCLVSideCurrentLimit_EEM_2_1", EEM_DCDCLVSideCurrentLimit_EEM_2_1},
    {"EEM_DCDCLVOutputPowerReq_EEM_2_1", EEM_DCDCLVOutputPowerReq_EEM_2_1},
    {"LiveCounter_EEM_2_EEM_2_1", LiveCounter_EEM_2_EEM_2_1},
    {"MotoByte_MOTO_TEST", {0, 0, 7, 8, 1.0, 0.0}},
    {"MotoAcross_MOTO_TEST", {0, 0, 20, 10, 1.0, 0.0}},
    {"MotoWide_MOTO_TEST", {0, 0, 39, 12, 1.0, 0.0}},
    {"MotoScaled_MOTO_TEST", {0, 0, 55, 4, 0.5, -3.0}},
};

}  // namespace

int main(int argc, char** argv) {
  // A 64-bit generator gives each draw enough bits for the widest field mask; the seed defaults to
  // 1 and the count to 100.
  std::mt19937_64 random(argc > 1 ? std::stoull(argv[1]) : 1);
  const int count = argc > 2 ? std::stoi(argv[2]) : 100;
  // All DESC lines come before any CASE line, each one dumping the layout struct's raw bytes as
  // hex.
  for (const Named& s : kSignals) {
    std::printf(
        "DESC %s %s\n", s.name,
        hex_text(reinterpret_cast<const std::uint8_t*>(&s.layout), sizeof s.layout).c_str());
  }
  for (const Named& s : kSignals) {
    const std::int32_t length = s.layout.length;
    const double factor = s.layout.factor;
    const double offset = s.layout.offset;
    for (int i = 0; i < count; ++i) {
      // The mask keeps the low length bits of the draw: a 10-bit signal uses 0x3FF, so raw is
      // always a legal field value.
      const std::uint64_t raw = random() & ((1ULL << length) - 1);
      // The value is built from raw, so it lands exactly on a raw step: MotoScaled with raw 5
      // gives 5 * 0.5 - 3 = -0.5.
      const double value = static_cast<double>(raw) * factor + offset;
      // Random base bytes let the checker see that bits outside the field keep their values after
      // the write.
      std::uint8_t base[8];
      for (auto& b : base) {
        b = static_cast<std::uint8_t>(random());
      }
      std::uint8_t data[8];
      std::copy(base, base + 8, data);
      // A refusal stops the program with exit code 1 and a note on stderr, so the output ends
      // early instead of leaving the case out.
      if (!host_simulator::write_signal(s.layout, data, value)) {
        std::fprintf(stderr, "write_signal refused %s\n", s.name);
        return 1;
      }
      // %.17g prints enough digits that the checker can read back exactly the same double.
      std::printf("CASE %s %llu %.17g %s %s\n", s.name, static_cast<unsigned long long>(raw), value,
                  hex_text(base, 8).c_str(), hex_text(data, 8).c_str());
    }
  }
  return 0;
}
