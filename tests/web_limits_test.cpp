// The fetch that holds the window, against a search host that misbehaves: it ends, failed,
// within 10 s whatever the server does, never writes more than 64 MiB, follows no redirect to
// another scheme, and decodes a compressed page sent unasked.
#include "../platform/web.h"
#include "../server/demo_service.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

TEST_F(WebLimitsTest, AServerThatNeverAnswersHoldsTheFetchTenSecondsAtMost) { ExpectFailedAfterTheTimeLimit(Behaviour::NeverAnswer); }

TEST_F(WebLimitsTest, ADrippingServerHoldsTheFetchTenSecondsAtMost) { ExpectFailedAfterTheTimeLimit(Behaviour::Drip); }

} // namespace
