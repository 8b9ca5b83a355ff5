// The fetch that holds the window, against a search host that misbehaves: it ends, failed,
// within 10 s whatever the server does, never writes more than 64 MiB, follows no redirect to
// another scheme, and decodes a compressed page sent unasked.
#include "../../platform/web/web.h"
#include "../../server/demo/demo_service.h"
#include "../support/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class WebLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = service.Start();
        ASSERT_GT(port, 0);
        target = fs::temp_directory_path() / ("muzyka-web-limits-" + std::to_string(::getpid()) + ".txt");
    }
    void TearDown() override { fs::remove(target); }
    std::string Address() const { return "http://demo.localhost:" + std::to_string(port) + "/gsearch.php?q=Kino"; }
    // The fetch's outcome and how long it held the caller.
    bool Fetch(double& seconds) {
        Clock::time_point start = Clock::now();
        bool fetched = URLDownloadToFileA(Address(), target.string());
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return fetched;
    }
    // The slow servers: 10 s each, so each in a test of its own, side by side.
    void ExpectFailedAfterTheTimeLimit(Behaviour behaviour) {
        service.Misbehave("/gsearch.php", behaviour);
        double seconds = 0;
        EXPECT_FALSE(Fetch(seconds));
        EXPECT_GE(seconds, 9.5);
        EXPECT_LT(seconds, 12.0);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(LastFetchOutcome().end, FetchEnd::TimedOut);
    }
    DemoService service{"demo.localhost"};
    int port = 0;
    fs::path target;
};

TEST_F(WebLimitsTest, PagesThatABrowserWouldRefuseLeaveNoFileAndACompressedOneIsDecoded) {
    struct Case {
        Behaviour behaviour;
        bool fetched;
    } cases[] = {{Behaviour::GzipUnasked, true}, {Behaviour::Oversized, false}, {Behaviour::RedirectToFtp, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.behaviour));
        fs::remove(target);
        service.Misbehave("/gsearch.php", c.behaviour);
        double seconds = 0;
        EXPECT_EQ(Fetch(seconds), c.fetched);
        EXPECT_EQ(fs::exists(target), c.fetched);
        if (c.fetched) {
            EXPECT_EQ(FileContents(target), DemoResultsPage("Kino", false)) << "the page itself, not its gzip bytes";
        }
    }
}

TEST_F(WebLimitsTest, ABackgroundRequestThatFailsSaysSoInOneLine) {
    struct Case {
        std::string address;
        const char* said;
    } cases[] = {
        {"http://127.0.0.1:9/?act=login", "muzyka: the login: no connection to the server\n"},
        {"http://login.demo.localhost:" + std::to_string(port) + "/?act=login&email=x&pass=y", "muzyka: the login: the server answered 403\n"},
        {"http://login.demo.localhost:" + std::to_string(port) + "/?act=welcome", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        StartBackgroundGet(c.address, "the login");
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // its answer comes at once
        ShutdownWeb(); // a request still running then is stopped, and a stop is no failure
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.address;
    }
}

TEST_F(WebLimitsTest, AServerThatNeverAnswersHoldsTheFetchTenSecondsAtMost) { ExpectFailedAfterTheTimeLimit(Behaviour::NeverAnswer); }

TEST_F(WebLimitsTest, ADrippingServerHoldsTheFetchTenSecondsAtMost) { ExpectFailedAfterTheTimeLimit(Behaviour::Drip); }

} // namespace
