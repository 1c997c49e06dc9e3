/*
 * Sends the host a plug-in's registration through one Registrar: a fixed preamble (version, the
 * fourteen record sizes, auto start, the address of app, the step function), then the plug-in's
 * abilities grouped by kind. The Registrar stops offering after the host's first refusal, so the
 * single result says whether the whole sequence went through.
 */
#include "framework/registration.h"

#include "framework/globals.h"
#include "framework/host_tables.h"

namespace framework {
namespace {

constexpr const char* kInternalKind = "check_mp_internal";
constexpr const char* kFrameworkVersion = "2024.7.11.1145";
constexpr const char* kNoText = "";

// The host's application record is larger than the 8432-byte table copy; it
// expects this figure, not sizeof(_TOrvApp).
constexpr std::intptr_t kReportedAppRecordSize = 48744;

// Pairs the data text sent under the name "struct_size" with the figure passed as that entry's
// value.
struct RecordSize {
  const char* key;
  std::intptr_t size;
};

// Sent in exactly this order, one entry per row.
constexpr RecordSize kRecordSizes[] = {
    {"struct_size_app", kReportedAppRecordSize},
    {"struct_size_tcan", sizeof(_TCAN)},
    {"struct_size_tcanfd", sizeof(_TCANFD)},
    {"struct_size_tlin", sizeof(_LIN)},
    {"struct_size_tflexray", sizeof(_TFlexRay)},
    {"struct_size_tethernetheader", sizeof(_TEthernetHeader)},
    {"struct_size_TMPVarInt", sizeof(_TMPVarInt)},
    {"struct_size_TMPVarDouble", sizeof(TMPVarDouble)},
    {"struct_size_TMPVarString", sizeof(_TMPVarString)},
    {"struct_size_TMPVarCAN", sizeof(TMPVarCAN)},
    {"struct_size_TMPVarCANFD", sizeof(TMPVarCANFD)},
    {"struct_size_TMPVarLIN", sizeof(TMPVarLIN)},
    {"struct_size_TLIBOrvMapping", sizeof(TLIBOrvMapping)},
    {"struct_size_TLIBSystemVarDef", sizeof(TLIBSystemVarDef)},
};
static_assert(sizeof(kRecordSizes) / sizeof(kRecordSizes[0]) == 14, "fourteen record sizes");

constexpr const char* kind_text(AbilityKind kind) {
  switch (kind) {
    case AbilityKind::var:
      return "var";
    case AbilityKind::can_rx:
      return "on_can_rx_callback";
    case AbilityKind::can_pretx:
      return "on_can_pretx_callback";
    case AbilityKind::var_change:
      return "on_var_change_callback";
    case AbilityKind::shortcut:
      return "on_shortcut_callback";
    case AbilityKind::custom:
      return "on_custom_callback";
  }
  // Reached only for a value outside the six kinds, which then goes out with an empty kind text.
  return "";
}

// The outer loop scans the whole list once per kind, so entries of one kind keep the plug-in's
// relative order.
constexpr AbilityKind kKindOrder[] = {AbilityKind::var,       AbilityKind::can_rx,
                                      AbilityKind::can_pretx, AbilityKind::var_change,
                                      AbilityKind::shortcut,  AbilityKind::custom};

// Offers entries until the host refuses one; after that it offers nothing.
class Registrar {
 public:
  Registrar(void* host, TRegisterFn callback) : host_(host), callback_(callback) {}

  // After a refusal, the callback is never called again; later offers return at once.
  void offer(const char* kind, const char* name, const char* data, std::intptr_t value) {
    if (accepted_) {
      // Any nonzero answer from the host counts as acceptance.
      accepted_ = callback_(host_, kind, name, data, value, kNoText) != 0;
    }
  }
  [[nodiscard]] bool accepted() const { return accepted_; }

 private:
  void* host_;
  TRegisterFn callback_;
  bool accepted_ = true;
};

}  // namespace

std::int32_t register_abilities(void* host, TRegisterFn callback, AutoStart auto_start,
                                const Ability* abilities, std::size_t count) {
  Registrar registrar(host, callback);
  registrar.offer(kInternalKind, "version", kFrameworkVersion, 0);
  for (const RecordSize& record : kRecordSizes) {
    registrar.offer(kInternalKind, "struct_size", record.key, record.size);
  }
  registrar.offer(kInternalKind, "auto_start", auto_start == AutoStart::on ? "1" : "0", 0);
  // The value is the address of the global app record the host fills in.
  registrar.offer(kInternalKind, "addr_conf", "app", reinterpret_cast<std::intptr_t>(&app));
  registrar.offer("step_function", "step", "5",
                  reinterpret_cast<std::intptr_t>(code_address(&step)));
  // Grouped by kind in the host's order, whatever order the plug-in listed them in.
  for (AbilityKind kind : kKindOrder) {
    // Checking accepted() here ends the scan at the first refusal instead of walking the rest of
    // the list.
    for (std::size_t i = 0; i < count && registrar.accepted(); ++i) {
      if (abilities[i].kind == kind) {
        registrar.offer(kind_text(kind), abilities[i].name, abilities[i].data,
                        reinterpret_cast<std::intptr_t>(abilities[i].address));
      }
    }
  }
  // Example: three abilities, all accepted, give 4; a refusal anywhere, preamble included, gives
  // -1. With a count of 0, abilities is never read, so nullptr is allowed.
  return registrar.accepted() ? static_cast<std::int32_t>(count + 1) : -1;
}

}  // namespace framework
