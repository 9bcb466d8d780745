// Tests that fail their first run only, for the test tree's check of the
// rerun itself: only those of a timing suite may pass on their second run,
// whatever the instantiation of a parameterised suite is called.
// TARVEX_FIRST_RUN_MARK names a directory where each leaves a mark on its
// first run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {
bool firstRun(const std::string& name) {
    const char* directory = std::getenv("TARVEX_FIRST_RUN_MARK");
    if (directory == nullptr)
        return true;
    std::string mark = std::string(directory) + "/" + name;
    if (std::ifstream(mark).good())
        return false;
    std::ofstream(mark) << "run\n";
    return true;
}
}  // namespace

TEST(FirstRunFailsTiming, PassesWhenRunAgain) {
    EXPECT_FALSE(firstRun("cpp-timing"));
}

TEST(FirstRunFails, FailsTheRun) {
    EXPECT_FALSE(firstRun("cpp-other"));
}

class FirstRunFailsParamTiming : public testing::TestWithParam<int> {};

TEST_P(FirstRunFailsParamTiming, PassesWhenRunAgain) {
    EXPECT_FALSE(firstRun("cpp-param-timing"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstRunFailsParamTiming, testing::Values(1));

class FirstRunFailsParam : public testing::TestWithParam<int> {};

TEST_P(FirstRunFailsParam, FailsTheRun) {
    EXPECT_FALSE(firstRun("cpp-param-other"));
}

INSTANTIATE_TEST_SUITE_P(TimingCases, FirstRunFailsParam, testing::Values(1));
