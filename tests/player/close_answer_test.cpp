// A close request of the main window is answered within a second, whatever the window waits
// on: a stream's creation from a server that never sends, the advance to another such row,
// double-clicks queued before the close, the search's fetch; and SIGTERM, SIGINT and SIGHUP
// are such a request. Each case ends its own process.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../server/demo/demo_service.h"
#include "../support/demo_listing.h"
#include "../support/gui_fixture.h"
#include "../support/test_files.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

DemoService* service = nullptr;
Clock::time_point asked;

class CloseAnswerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(service = StartProgramAgainstDemoService());
    }
    // Every row's stream answers 200 with its length and then sends nothing.
    static void ListStalledRows() {
        ASSERT_EQ(ListDemoTracksServing(*service, std::vector<std::string>(5, std::string(400000, 'x'))), 5);
        for (const DemoTrack* track : MatchDemoTracks("Depeche Mode Remix")) service->ServeAudioFile(track->file, std::string(400000, 'x'), Behaviour::StallBeforeBody);
    }
    static void DoubleClickRow(int row) {
        auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
        QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    // The close box of the main window, in a moment: while the window waits on something.
    static void CloseTheMainWindowSoon() {
        QTimer::singleShot(300, [] {
            asked = Clock::now();
            WidgetForWindow(MainWindow)->close();
        });
    }
    // Runs the loop to its end and the release order; exits 0 when that took less than a second
    // from the close request, 3 when longer.
    [[noreturn]] static void RunToTheEndAndExit() {
        while (RunLoopPass() == PassContinue) {
        }
        RunReleaseOrder();
        std::exit(std::chrono::duration<double>(Clock::now() - asked).count() < 1.0 ? 0 : 3);
    }
};

TEST_F(CloseAnswerTest, ACloseDuringAStalledCreationAndItsAdvanceEndsTheProcessWithinASecond) {
    EXPECT_EXIT(
        {
            ListStalledRows();
            DoubleClickRow(0);
            CloseTheMainWindowSoon(); // while row 0's creation waits; the advance would try row 1 next
            RunToTheEndAndExit();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CloseAnswerTest, DoubleClicksQueuedBeforeACloseCostNothing) {
    EXPECT_EXIT(
        {
            ListStalledRows();
            std::size_t streamsBefore = 0;
            for (const std::string& line : service->RequestLog()) streamsBefore += line.find("/audio/") != std::string::npos;
            for (int click = 0; click < 20; ++click) DoubleClickRow(click % 5);
            asked = Clock::now();
            WidgetForWindow(MainWindow)->close();
            while (RunLoopPass() == PassContinue) {
            }
            std::size_t streamsAfter = 0;
            for (const std::string& line : service->RequestLog()) streamsAfter += line.find("/audio/") != std::string::npos;
            if (streamsAfter != streamsBefore) std::exit(4); // a creation was begun
            RunReleaseOrder();
            std::exit(std::chrono::duration<double>(Clock::now() - asked).count() < 1.0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CloseAnswerTest, ACloseDuringASearchThatNeverAnswersEndsTheProcessWithinASecond) {
    EXPECT_EXIT(
        {
            service->Misbehave("/gsearch.php", Behaviour::NeverAnswer);
            qobject_cast<QLineEdit*>(WidgetForControl(SearchBox))->setText("Depeche");
            ClickControl(SearchButton);
            CloseTheMainWindowSoon();
            RunToTheEndAndExit();
        },
        ::testing::ExitedWithCode(0), "");
}

// A download stalls; the signal comes: the process ends as after the close box, within a
// second, with code 0 and no "NAME.part" left behind.
TEST_F(CloseAnswerTest, TermIntAndHupEndTheProgramAsTheCloseBoxDoes) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                if (!EnterScratchWorkingDirectory()) std::exit(5);
                ListStalledRows();
                for (const DemoTrack* track : MatchDemoTracks("Depeche Mode Remix"))
                    service->ServeAudioFile(track->file, std::string(400000, 'x'), Behaviour::StallAfterThird);
                CurrentTrack = 0;
                if (!ClickThrough(DownloadButton) || !ClickThrough(SaveButton)) std::exit(7);
                bool downloading = RunPassesUntil([] {
                    for (const auto& entry : std::filesystem::directory_iterator("."))
                        if (entry.path().extension() == ".part") return true;
                    return false;
                }, 3);
                if (!downloading) std::exit(6);
                QTimer::singleShot(100, [signal] {
                    asked = Clock::now();
                    std::raise(signal);
                });
                while (RunLoopPass() == PassContinue) {
                }
                RunReleaseOrder();
                for (const auto& entry : std::filesystem::directory_iterator("."))
                    if (entry.path().extension() == ".part") std::exit(4);
                std::exit(std::chrono::duration<double>(Clock::now() - asked).count() < 1.0 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
