// Sievant: the frame filter plug-in. Its registration is its ability list.
#include "filters.h"
#include "framework/documentation.h"
#include "framework/registration.h"

namespace {
using framework::FunctionDeclaration;
using framework::kConst;
using framework::Parameter;
constexpr Parameter kCanParameters[] = {{"PCANFD", "ACAN", kConst}};
constexpr Parameter kLinParameters[] = {{"PLIN", "ALIN", kConst}};
constexpr Parameter kFlexRayParameters[] = {{"PFlexRay", "AFlexRay", kConst}};
constexpr Parameter kEthernetParameters[] = {{"PEthernetHeader", "AEthernet", kConst}};
// Each declaration pairs a host-visible name with its parameter list, and custom_function below
// binds it to the C++ function of the same name.
constexpr FunctionDeclaration kFilterCan{"filter_can_frame", kCanParameters};
constexpr FunctionDeclaration kFilterLin{"filter_lin_frame", kLinParameters};
constexpr FunctionDeclaration kFilterFlexRay{"filter_flexray_frame", kFlexRayParameters};
constexpr FunctionDeclaration kFilterEthernet{"filter_ethernet_frame", kEthernetParameters};
}  // namespace

std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  const Ability abilities[] = {
      custom_function<kFilterCan>(&filter_can_frame),
      custom_function<kFilterLin>(&filter_lin_frame),
      custom_function<kFilterFlexRay>(&filter_flexray_frame),
      custom_function<kFilterEthernet>(&filter_ethernet_frame),
  };
  // Registers all four filters with automatic start off, unlike Vardek.
  return register_abilities(host, callback, AutoStart::off, abilities);
}

// The filters are not documented.
framework::PluginDocumentation framework::plugin_documentation() { return {"Sievant", nullptr, 0}; }
