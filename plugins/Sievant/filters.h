// Frame filters, one per bus type. Every filter accepts every frame: it
// answers 1 and neither reads nor changes the record.
#pragma once

#include <cstdint>

#include "framework/records.h"

std::int32_t filter_can_frame(PCANFD ACAN);
std::int32_t filter_lin_frame(PLIN ALIN);
std::int32_t filter_flexray_frame(PFlexRay AFlexRay);
std::int32_t filter_ethernet_frame(PEthernetHeader AEthernet);
