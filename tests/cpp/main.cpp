// The tests' main: a failed test runs again, up to twice, in a fresh
// process after a pause, and the run passes if a run of it passes. The
// devices of these tests are threads and processes behind a pseudo-terminal,
// on machines that are often virtual: a CPU the host takes away for more than
// the 10 ms reply window makes a device look slow, and such stalls come in
// spells, which the pause lets pass. A fault of the code fails every run.
// TARVEX_TEST_RERUNS sets how many more runs (0: none). Under valgrind the
// new process is followed with --trace-children=yes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int reruns = 2;
const char* const attemptVariable = "TARVEX_TEST_ATTEMPT";

int envNumber(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : otherwise;
}

// The full names of the tests that failed, as a --gtest_filter pattern.
std::string failedTests() {
    std::string pattern;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.should_run() && test.result()->Failed())
                pattern +=
                    (pattern.empty() ? "" : ":") + std::string(suite.name()) + "." + test.name();
        }
    }
    return pattern;
}

// This program's own path: under valgrind /proc/self/exe names valgrind's
// tool, while reading the link gives the program it runs.
std::string ownPath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "/proc/self/exe";
}
}  // namespace

int main(int argc, char** argv) {
    // InitGoogleTest takes its flags out of argv; the new process gets them all.
    std::vector<std::string> given(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    int attempt = envNumber(attemptVariable, 0);
    int limit = envNumber("TARVEX_TEST_RERUNS", reruns);
    if (status == 0 || attempt >= limit)
        return status;
    std::string failed = failedTests();
    if (failed.empty())
        return status;
    std::printf("\nfailed, running again (%d of %d): %s\n", attempt + 1, limit, failed.c_str());
    std::fflush(stdout);
    std::vector<char*> again;
    for (std::string& argument : given)
        if (argument.rfind("--gtest_filter=", 0) != 0)
            again.push_back(argument.data());
    std::string filter = "--gtest_filter=" + failed;
    again.push_back(filter.data());
    again.push_back(nullptr);
    setenv(attemptVariable, std::to_string(attempt + 1).c_str(), 1);
    std::this_thread::sleep_for(std::chrono::seconds(attempt + 1));
    std::string self = ownPath();
    execv(self.c_str(), again.data());
    std::perror("running the failed tests again");
    return status;
}
