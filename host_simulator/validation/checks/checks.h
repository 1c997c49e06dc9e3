// Every check, one function each, grouped by the file that holds it. The
// registry puts them in their running order with names and descriptions.
#pragma once

#include "check_context.h"

namespace host_simulator::checks {

// exports_and_loading.cpp
void exports_in_file(CheckContext& c);
void load(CheckContext& c);
void no_code_at_load(CheckContext& c);

// registration_and_texts.cpp
void registration_transcript(CheckContext& c);
void refusal_at_each_call(CheckContext& c);
void repeat_registration(CheckContext& c);
void text_lifetime(CheckContext& c);
void documentation(CheckContext& c);
void text_lifetime_until_unload(CheckContext& c);

// tables_and_order.cpp
void finalize_first(CheckContext& c);
void initialize_copies_tables(CheckContext& c);
void registration_after_initialize(CheckContext& c);
void shuffled_order(CheckContext& c);
void table_block_released(CheckContext& c);

// ability_inputs.cpp
void filters_accept(CheckContext& c);
void const_inputs(CheckContext& c);
void reads_within_bounds(CheckContext& c);

// host_entries.cpp
void host_entries(CheckContext& c);
void missing_host_entries(CheckContext& c);
void throwing_host_entries(CheckContext& c);

// ability_fuzz.cpp
void ability_fuzz(CheckContext& c);

// threads.cpp
void threads(CheckContext& c);

}  // namespace host_simulator::checks
