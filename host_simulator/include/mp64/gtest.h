// GoogleTest for a Simulator's host problems: one line fails the test when the
// host saw any, and prints them.
//
//   #include <mp64/gtest.h>
//
//   TEST(Pulse, CounterWraps) {
//     mp64::Simulator host(mp64::beside_program("Pulse.mp64"));
//     for (int i = 0; i < 20; ++i) host.send(mp64::Frame::standard(0x321, {0, 0, 0, 0, 0, 0, 0,
//     0})); EXPECT_NO_HOST_PROBLEMS(host);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "mp64/simulator.h"

namespace mp64::testing {

// Success when `host` saw no host problem; else each line, with how often it came.
inline ::testing::AssertionResult no_host_problems(const char* expression, const Simulator& host) {
  const std::vector<std::string> lines = host.host_problems();
  if (lines.empty()) {
    return ::testing::AssertionSuccess();
  }
  const std::vector<std::size_t> counts = host.host_problem_counts();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << expression << " saw host problems:";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    failure << "\n  host problem: " << lines[i];
    if (i < counts.size() && counts[i] > 1 && lines[i].rfind("... and ", 0) != 0) {
      failure << "\n    (" << counts[i] << " times)";
    }
  }
  return failure;
}

}  // namespace mp64::testing

#define EXPECT_NO_HOST_PROBLEMS(host) EXPECT_PRED_FORMAT1(::mp64::testing::no_host_problems, host)
#define ASSERT_NO_HOST_PROBLEMS(host) ASSERT_PRED_FORMAT1(::mp64::testing::no_host_problems, host)
