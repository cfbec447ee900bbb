// The test programs' entry: GoogleTest's own, except that a run in which nothing failed but a test
// was skipped ends with kSkippedExitCode, which ctest then reports as a skip instead of a pass. A
// failure still ends with GoogleTest's failing status, so a skip never hides one.
#include <gtest/gtest.h>

namespace {
// The same number is the tests' SKIP_RETURN_CODE in tests/CMakeLists.txt.
constexpr int kSkippedExitCode = 77;
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkippedExitCode;
  return result;
}
