// Replays the fuzzer's seed corpus through the same checks the fuzzer runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_check.h"

namespace {

TEST(FuzzSeeds, EverySeedRunHoldsTheRunInvariants) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUILLDEX_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(quilldex::fuzz::check_run(data, bytes.size()), "") << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
