// A close at any moment of the start-up ends the program: the whole program on a real X server,
// against a service that does not answer, sent SIGTERM at points spread over its first 400 ms
// (before, during and after the deferred load of the web's library and the login).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The program's own settings and state folders, empty, and no session bus: nothing of this
// machine's is read.
std::vector<std::string> ProgramEnvironment(const std::filesystem::path& scratch) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("XDG_STATE_HOME=") &&
            !text.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            environment.push_back(text);
    }
    environment.push_back("XDG_CONFIG_HOME=" + (scratch / "config").string());
    environment.push_back("XDG_STATE_HOME=" + (scratch / "state").string());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch / "no-bus").string());
    return environment;
}

// Waits for the child to end, at most for limit; its wait status, or -1 when it did not end.
int WaitForEnd(pid_t child, std::chrono::seconds limit) {
    for (auto start = Clock::now(); Clock::now() - start < limit;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

TEST(EarlyCloseTest, SigtermAtAnyMomentOfTheStartEndsTheProgram) {
    char folder[] = "/tmp/muzyka-early-close-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::filesystem::path scratch = folder;
    std::vector<std::string> environment = ProgramEnvironment(scratch);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {MUZYKA_PROGRAM, "--service", "offline.localhost:9", "--audio-output", "null"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (int milliseconds = 0; milliseconds <= 400; milliseconds += 10) {
        SCOPED_TRACE("SIGTERM " + std::to_string(milliseconds) + " ms after the start");
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), envp.data()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        kill(child, SIGTERM);
        // A program that hangs never ends; one that ends does so well within this.
        int status = WaitForEnd(child, std::chrono::seconds(20));
        if (status == -1) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        EXPECT_NE(status, -1) << "the program did not end";
        EXPECT_TRUE(status != -1 && ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)))
            << "ended by a close (0) or by the signal before its handler was set; wait status " << status;
    }
    posix_spawn_file_actions_destroy(&quiet);
    std::filesystem::remove_all(scratch);
}

} // namespace
