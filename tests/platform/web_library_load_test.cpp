// libcurl is opened at run time by the window system's thread once the first window is painted:
// a request started before that waits for it and then goes out; a program that ends before its
// first paint ends at once, having loaded nothing. Each test runs in a process of its own.
#include "../../platform/gui/gui.h"
#include "../../platform/web/web.h"
#include "../../server/demo/demo_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

bool WebLibraryLoaded() {
    // RTLD_NOLOAD returns a handle only when the library is already in the process and never loads
    // it; the dlclose gives back the reference this check took, so checking changes nothing.
    void* library = dlopen("libcurl.so.4", RTLD_NOLOAD | RTLD_LAZY);
    if (library) dlclose(library);
    return library != nullptr;
}

void StartGui() {
    // These are static so that argc and argv stay valid after this function returns.
    static int argc = 1;
    static char name[] = "web_library_load_test";
    static char* argv[] = {name, nullptr};
    InitialiseGui(argc, argv);
}

// Checks the condition and dispatches pending messages between checks, every 2 ms, so the window
// system can go on while this thread waits; returns false once the time limit has passed.
bool DispatchUntil(bool (*condition)(const MusicServer&), const MusicServer& service, double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (!condition(service)) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) return false;
        DispatchPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(WebLibraryLoadTest, ARequestStartedBeforeTheFirstPaintWaitsForItThenReachesTheService) {
    DemoService service{"demo.localhost"};
    int port = service.Start();
    ASSERT_GT(port, 0);
    StartGui();
    InitialiseWeb();
    StartBackgroundGet("http://login.demo.localhost:" + std::to_string(port) + "/?act=welcome", "the welcome");
    // 100 ms would be enough for the request to go out if nothing held it, so the two checks below
    // show that it is waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(WebLibraryLoaded()) << "loaded before any window was painted";
    EXPECT_TRUE(service.RequestLog().empty()) << "the request went out before the library was loaded";

    CreateTopLevelWindow(1, "window", 200, 100, FrameWithMinimiseBox, BackgroundPanel);
    ShowWindow(1);
    // The lambda captures nothing, so it converts to the function pointer that DispatchUntil
    // takes.
    EXPECT_TRUE(DispatchUntil([](const MusicServer& s) { return !s.RequestLog().empty(); }, service, 10.0));
    EXPECT_TRUE(WebLibraryLoaded());
    ShutdownWeb();
    CloseWindow(1);
}

TEST(WebLibraryLoadTest, AProgramThatEndsBeforeItsFirstPaintEndsAtOnceWithARequestWaiting) {
    // In the threadsafe style the test binary is run again for the child, so the child starts with
    // the library not yet loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with code 3 if the library was loaded; the test also fails if its output
    // says "cannot load".
    EXPECT_EXIT(
        {
            StartGui();
            InitialiseWeb();
            StartBackgroundGet("http://127.0.0.1:9/", "the refused port"); // nothing listens there
            std::exit(WebLibraryLoaded() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("cannot load")));
}

TEST(WebLibraryLoadTest, WithoutWindowsTheFirstUseLoadsIt) {
    DemoService service{"demo.localhost"};
    int port = service.Start();
    ASSERT_GT(port, 0);
    // No GUI was started here, so InitialiseWeb loads the library itself.
    InitialiseWeb();
    EXPECT_TRUE(WebLibraryLoaded());
    EXPECT_TRUE(URLDownloadToFileA("http://login.demo.localhost:" + std::to_string(port) + "/?act=welcome",
                                   testing::TempDir() + "web-library-load-welcome.html"));
    std::remove((testing::TempDir() + "web-library-load-welcome.html").c_str());
}

} // namespace
