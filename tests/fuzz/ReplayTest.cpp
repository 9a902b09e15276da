// Replays the inputs kept for one fuzz target (the faults it once found, minimised, and a few
// small seeds) through the target's entry, without a fuzzer, under the normal sanitizer build.
// The build links this file with one target and names the target's folder of kept inputs in
// KyvFuzzKeptDir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"

namespace fs = std::filesystem;

extern const char* const KyvFuzzKeptDir;

namespace {

std::vector<fs::path> KeptInputs() {
  std::vector<fs::path> files;
  if (fs::is_directory(KyvFuzzKeptDir))
    for (const auto& e : fs::directory_iterator(KyvFuzzKeptDir))
      if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

class KeptInput : public ::testing::TestWithParam<fs::path> {};

TEST_P(KeptInput, ReadsWithoutFault) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<std::uint8_t> exact(bytes);
  EXPECT_EQ(LLVMFuzzerTestOneInput(exact.data(), exact.size()), 0);
}

std::string TestName(const ::testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, ::testing::ValuesIn(KeptInputs()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptInput);

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  LLVMFuzzerInitialize(&argc, &argv);
  return RUN_ALL_TESTS();
}
