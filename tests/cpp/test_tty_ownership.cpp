// One owner per port: a second object, in this process or another, is
// refused while the first lives, naming the process that holds the port; a
// forked child cannot use its parent's object, destroying it there leaves
// the parent's line alone, and its inherited copy never keeps the port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pty_fixture.hpp"
#include "scripted_device.hpp"
#include "tty_device.hpp"

extern char** environ;

namespace {
const unsigned char request0510[] = {0x05, 0x10};

// What the factory says when it refuses to open the path, or "" if it opened.
std::string refusal(const std::string& path) {
    try {
        std::unique_ptr<BaseRS485>(RS485ImplFactory(path, 115).create());
        return "";
    } catch (const BaseRS485::ErrFatal& error) {
        return error.what();
    }
}

// The command name of a process, as /proc shows it.
std::string commandOf(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

// A forked child that lives until release() or the end of the object, so a
// test can act while it exists.
class WaitingChild {
public:
    WaitingChild() {
        if (pipe(release_) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(release_[1]);
            char byte;
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        close(release_[0]);
    }
    ~WaitingChild() { release(); }
    void release() {
        if (pid <= 0)
            return;
        close(release_[1]);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    pid_t pid = -1;

private:
    int release_[2] = {-1, -1};
};

// Runs `body` in a forked child and gives back the text it wrote, after
// the child has ended with status 0.
template <typename Body>
std::string inChild(Body body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string text = body();
        ssize_t written = write(pipeFds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string text;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
}
}  // namespace

using PortOwnership = OpenedPtyTest;
// Tests whose device thread must answer within the reply window, or whose
// forked child must run within the lock's 1 s grace for a forked copy.
using PortOwnershipTiming = OpenedPtyTest;

TEST_F(PortOwnership, SecondObjectInThisProcessIsRefusedUntilTheFirstIsGone) {
    termios owned = settings();
    std::set<int> openBefore = openDescriptors();
    EXPECT_EQ(refusal(slavePath), "Port is in use by process " + std::to_string(getpid()) +
                                      ", this one: let go of the object that holds it first (in "
                                      "Python, del bus)");
    EXPECT_EQ(openDescriptors(), openBefore);
    EXPECT_TRUE(sameSettings(settings(), owned));
    device.reset();
    EXPECT_EQ(refusal(slavePath), "");
}

TEST_F(PortOwnership, ObjectInAnotherProcessIsRefusedNamingTheHolder) {
    std::string path = slavePath;
    EXPECT_EQ(inChild([&] { return refusal(path); }),
              "Port is in use by process " + std::to_string(getpid()));
}

TEST_F(PortOwnershipTiming, ForkedChildCannotUseTheObjectAndLeavesTheLineAlone) {
    termios owned = settings();
    std::string expected = "the port belongs to process " + std::to_string(getpid()) +
                           "; open it again in this process";
    BaseRS485* shared = device.get();
    std::string said = inChild([&] {
        std::string text;
        try {
            shared->transaction(request0510, 2, shared->replyBuffer, 128);
        } catch (const BaseRS485::ErrFatal& error) {
            text = error.what();
        }
        unsigned tag = 0, frame = 0;
        unsigned short words[4];
        try {
            shared->readData(tag, frame, words, sizeof words);
        } catch (const BaseRS485::ErrFatal& error) {
            text += std::string("|") + error.what();
        }
        device.reset();
        return text;
    });
    EXPECT_EQ(said, expected + "|" + expected);
    EXPECT_TRUE(sameSettings(settings(), owned)) << "the child restored the settings";
    EXPECT_EQ(refusal(slavePath).rfind("Port is in use", 0), 0u) << "the child freed the port";
    ScriptedDevice player(master, {{0, {0x87, 0xC0}}});
    EXPECT_EQ(device->transaction(request0510, 2, device->replyBuffer, 128), 0x87);
    EXPECT_EQ(player.request(), (Bytes{0x05, 0x10, 0x31, 0xC0}));
}

namespace {
// Starts `sleep 30` with `actions` and waits for its exec: until then the
// child holds every descriptor, and where spawning is a plain fork (under
// valgrind) this process goes on meanwhile. Then lets the object go and
// returns the sleeper's pid and what opening the port again said.
std::pair<pid_t, std::string> refusalOnceASleeperRuns(std::unique_ptr<BaseRS485>& device,
                                                      const std::string& path,
                                                      const posix_spawn_file_actions_t* actions) {
    pid_t sleeper = -1;
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    if (posix_spawnp(&sleeper, "sleep", actions, nullptr, argv, environ) != 0)
        return {-1, "sleep did not start"};
    for (int tries = 0; tries < 500 && commandOf(sleeper) != "sleep"; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device.reset();
    std::string said = refusal(path);
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    return {sleeper, said};
}
}  // namespace

TEST_F(PortOwnership, ProgramStartedMeanwhileDoesNotKeepThePort) {
    EXPECT_EQ(refusalOnceASleeperRuns(device, slavePath, nullptr).second, "");
}

TEST_F(PortOwnershipTiming, ChildForkedWhileThePortIsOpenDoesNotKeepIt) {
    WaitingChild child;
    ASSERT_GT(child.pid, 0);
    device.reset();
    EXPECT_EQ(refusal(slavePath), "") << "the child kept the port";
}

TEST_F(PortOwnership, ChildOpensThePortItselfOnceTheParentLetsGo) {
    int letGo[2], told[2];
    ASSERT_EQ(pipe(letGo), 0);
    ASSERT_EQ(pipe(told), 0);
    std::string path = slavePath;
    pid_t child = fork();
    if (child == 0) {
        close(letGo[1]);
        close(told[0]);
        std::string text = refusal(path) + "\n";
        (void)!write(told[1], text.data(), text.size());
        char byte;
        (void)!read(letGo[0], &byte, 1);
        text = refusal(path);
        (void)!write(told[1], text.data(), text.size());
        _exit(0);
    }
    close(letGo[0]);
    close(told[1]);
    std::string said;
    char byte;
    while (read(told[0], &byte, 1) == 1 && byte != '\n')
        said += byte;
    device.reset();
    close(letGo[1]);
    said += "|";
    while (read(told[0], &byte, 1) == 1)
        said += byte;
    close(told[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(said, "Port is in use by process " + std::to_string(getpid()) + "|");
}

TEST_F(PortOwnership, RefusalNamesTheProcessThatHoldsThePortNow) {
    // A program handed the object's descriptor keeps the lock after the
    // object is gone; the process that took the lock holds nothing then.
    int owned = -1;
    for (int fd : openDescriptors()) {
        char link[256] = {};
        std::string entry = "/proc/self/fd/" + std::to_string(fd);
        if (fd != slave && readlink(entry.c_str(), link, sizeof link - 1) > 0 && link == slavePath)
            owned = fd;
    }
    ASSERT_GT(owned, 2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, owned, 10);
    auto [sleeper, said] = refusalOnceASleeperRuns(device, slavePath, &actions);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(said, "Port is in use by process " + std::to_string(sleeper));
}

class StandardDescriptorClosed : public PtyTest, public ::testing::WithParamInterface<int> {};

TEST_P(StandardDescriptorClosed, PortIsKeptAboveIt) {
    // In a child, since the test's own output uses these descriptors.
    std::string path = slavePath;
    int closed = GetParam();
    std::string said = inChild([&] {
        close(closed);
        std::string where;
        try {
            std::unique_ptr<BaseRS485> device(RS485ImplFactory(path, 115).create());
            // The constructor given a descriptor there moves it too.
            int given = open(path.c_str(), O_RDWR | O_NOCTTY);
            RS485TTYImpl constructed(given, 115);
            for (int fd : openDescriptors()) {
                char link[256] = {};
                std::string entry = "/proc/self/fd/" + std::to_string(fd);
                if (readlink(entry.c_str(), link, sizeof link - 1) > 0 && link == path && fd <= 2)
                    where += std::to_string(fd) + " ";
            }
            where += "fd " + std::to_string(given);
        } catch (const std::exception& error) {
            where = error.what();
        }
        return where;
    });
    EXPECT_EQ(said, "fd " + std::to_string(closed));
}

INSTANTIATE_TEST_SUITE_P(ZeroOneTwo, StandardDescriptorClosed, ::testing::Values(0, 1, 2));

// One thread opens and drops the port over and over while another forks
// children that exit at once: a fork between taking the lock and watching
// the port, or between forgetting it and closing it, used to leave a child
// with a copy of the lock, and the next open was refused in its name.
TEST_F(PortOwnership, OpensRacingForksAreNeverRefused) {
    device.reset();
    std::atomic<bool> opening{true};
    std::thread forker([&] {
        while (opening) {
            pid_t child = fork();
            if (child == 0)
                _exit(0);
            if (child > 0)
                waitpid(child, nullptr, 0);
        }
    });
    int refused = 0;
    int opened = 0;
    std::string firstRefusal;
    // At least 2 s and at least a few hundred opens, so a slow build (under
    // memcheck) races as many forks as a fast one; the last bound only ends
    // a line that stopped opening at all.
    constexpr int enoughOpens = 300;
    auto start = std::chrono::steady_clock::now();
    auto racedLongEnough = [&] {
        auto elapsed = std::chrono::steady_clock::now() - start;
        return (elapsed >= std::chrono::seconds(2) && opened >= enoughOpens) ||
               elapsed >= std::chrono::seconds(60);
    };
    while (!racedLongEnough()) {
        std::string text = refusal(slavePath);
        ++opened;
        if (!text.empty() && refused++ == 0)
            firstRefusal = text;
    }
    opening = false;
    forker.join();
    EXPECT_EQ(refused, 0) << "of " << opened << ": " << firstRefusal;
    EXPECT_GE(opened, enoughOpens);
}
