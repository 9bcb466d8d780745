// The tests' main: a failed test of a suite whose name ends in "Timing"
// runs again, up to twice, in a fresh process after a pause, and the run
// passes if a run of it passes; a failure of any other test fails the run at
// once, so an intermittent fault (a race) cannot pass on a second run. The
// outcome of a timing test depends on how fast the machine answers: its
// devices are threads and processes behind a pseudo-terminal, on machines
// that are often virtual, and a CPU the host takes away for more than the
// 10 ms reply window makes a device look slow; such stalls come in spells,
// which the pause lets pass. Each test run again is recorded, one line, in
// the file TARVEX_RERUN_LOG names, if any. TARVEX_TEST_RERUNS sets how many
// more runs (0: none). Under valgrind the new process is followed with
// --trace-children=yes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

// A timing suite's own name ends in "Timing". A parameterised suite's
// instantiation goes before it and a typed suite's number after it, so the
// own name is the last part between slashes that is not a number:
// "Lines/TtyReplyTiming", "QueueTiming/0", but not "TimingCases/TtyReply".
bool isTimingSuite(const std::string& name) {
    const std::string mark = "Timing";
    std::string own;
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part.find_first_not_of("0123456789") != std::string::npos)
            own = part;
        start = end + 1;
    }
    return own.size() >= mark.size() &&
           own.compare(own.size() - mark.size(), mark.size(), mark) == 0;
}

struct Outcomes {
    std::vector<std::string> passed, failedTiming, failedOther;
};

// The full names of the tests that ran, by how they ended.
Outcomes outcomes() {
    Outcomes found;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!test.should_run())
                continue;
            std::string name = std::string(suite.name()) + "." + test.name();
            if (!test.result()->Failed())
                found.passed.push_back(name);
            else if (isTimingSuite(suite.name()))
                found.failedTiming.push_back(name);
            else
                found.failedOther.push_back(name);
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ":") + name;
    return text;
}

// This program's own path: under valgrind /proc/self/exe names valgrind's
// tool, while reading the link gives the program it runs.
std::string ownPath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "/proc/self/exe";
}

// One line for each test to the rerun log, each in one write to a file
// opened for appending, so programs run side by side never mix lines.
void record(const std::vector<std::string>& names, const std::string& outcome) {
    const char* log = std::getenv("TARVEX_RERUN_LOG");
    if (log == nullptr || *log == '\0' || names.empty())
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(log);
        return;
    }
    std::string program = ownPath();
    program = program.substr(program.rfind('/') + 1);
    for (const std::string& name : names) {
        std::string line = program + " " + name + " " + outcome + "\n";
        if (write(fd, line.data(), line.size()) < 0)
            std::perror(log);
    }
    close(fd);
}
}  // namespace

int main(int argc, char** argv) {
    // InitGoogleTest takes its flags out of argv; the new process gets them all.
    std::vector<std::string> given(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    int attempt = envNumber(attemptVariable, 0);
    int limit = envNumber("TARVEX_TEST_RERUNS", reruns);
    Outcomes ended = outcomes();
    if (attempt > 0)
        record(ended.passed,
               "passed in run " + std::to_string(attempt + 1) + " of " + std::to_string(limit + 1));
    if (status == 0)
        return status;
    if (!ended.failedOther.empty()) {
        std::printf("\nfailed, not run again (not a timing suite): %s\n",
                    joined(ended.failedOther).c_str());
        return status;
    }
    if (attempt >= limit) {
        record(ended.failedTiming, "failed in all " + std::to_string(attempt + 1) + " runs");
        return status;
    }
    std::string failed = joined(ended.failedTiming);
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
