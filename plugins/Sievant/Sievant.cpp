// Sievant: the frame filter plug-in. Its registration is its ability list.
#include "filters.h"
#include "framework/documentation.h"
#include "framework/registration.h"

std::int32_t framework::plugin_abilities(void* host, TRegisterFn callback) {
  const Ability abilities[] = {
      custom_function("filter_can_frame", "const PCANFD ACAN", &filter_can_frame),
      custom_function("filter_lin_frame", "const PLIN ALIN", &filter_lin_frame),
      custom_function("filter_flexray_frame", "const PFlexRay AFlexRay", &filter_flexray_frame),
      custom_function("filter_ethernet_frame", "const PEthernetHeader AEthernet",
                      &filter_ethernet_frame),
  };
  return register_abilities(host, callback, AutoStart::off, abilities);
}

// The filters are not documented.
framework::PluginDocumentation framework::plugin_documentation() { return {"Sievant", nullptr, 0}; }
