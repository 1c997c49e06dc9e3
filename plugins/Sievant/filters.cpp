/*
 * Defines the four filters declared in filters.h, each returning 1 without touching its record.
 */
#include "filters.h"

std::int32_t filter_can_frame(PCANFD /*ACAN*/) { return 1; }
std::int32_t filter_lin_frame(PLIN /*ALIN*/) { return 1; }
std::int32_t filter_flexray_frame(PFlexRay /*AFlexRay*/) { return 1; }
std::int32_t filter_ethernet_frame(PEthernetHeader /*AEthernet*/) { return 1; }
