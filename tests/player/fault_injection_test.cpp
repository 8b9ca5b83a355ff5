// Every fallible platform call failing once in turn, under the real program against the local
// service: a search, a play with its automatic advance, and a download. Each time: no crash, no
// hang, the window still answers, the list, the player and the download window show a state
// that makes sense, and no file is lost. Leaks show when the sanitizer build's run ends.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../download/download_figures.h"
#include "../../download/download_worker.h"
#include "../../platform/audio/audio.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/system/fault_injection.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../playback/player.h"
#include "../../server/demo/demo_service.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/audio_test_support.h"
#include "../support/demo_listing.h"
#include "../support/gui_fixture.h"
#include "../support/test_files.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

DemoService* service = nullptr;
const std::string Query = "Depeche Mode Remix";
const char* const PointNames[FaultPointCount] = {"file create", "file write", "file rename", "file flush",
                                                 "HTTP connect", "HTTP status", "HTTP read", "decoder open",
                                                 "decoder feed", "audio open", "audio write", "thread start",
                                                 "stream wake"};
std::vector<std::string> toneFiles; // the MP3 served for each of the five rows

class FaultInjectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(service = StartProgramAgainstDemoService());
        setenv("no_proxy", "*", 1);
        ASSERT_TRUE(EnterScratchWorkingDirectory());
        // Short tones, so that a play and its advance take a second.
        std::vector<const DemoTrack*> tracks = MatchDemoTracks(Query);
        ASSERT_EQ(tracks.size(), 5u);
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            toneFiles.push_back(EncodeMp3(SineSamples(440 + 110 * double(i), 0.5, 0.4, 44100, 2), 44100, 2, 128));
            service->ServeAudioFile(tracks[i]->file, toneFiles.back());
        }
        ASSERT_TRUE(RunPassesUntil([] {
            for (const std::string& line : service->RequestLog())
                if (line.rfind("login.demo.localhost / session", 0) == 0) return true;
            return false;
        }, 5.0)) << "the start-up's login";
    }

    static void RunPassesThroughQueuedInput() {
        constexpr int QueueMarker = -2;
        PushEvent({EventOther, NoNumber, QueueMarker, 0});
        do RunLoopPass();
        while (LoopEventControl != QueueMarker);
    }

    static void Click(int control) { EXPECT_TRUE(ClickThrough(control)) << "the click on control " << control << " was not taken"; }

    // The search as the user makes it; the list shows all five rows or, after a failure, none.
    static int Search() {
        qobject_cast<QLineEdit*>(WidgetForControl(SearchBox))->setText(QString::fromStdString(Query));
        Click(SearchButton);
        return ListRowCount(ResultsList);
    }

    // A double-click on row 0 with a fresh audio output; the advance goes on to row 2 at least,
    // past whatever failed, within a few seconds.
    static void PlayAndAdvance(int rows) {
        ShutdownAudio();
        InitialiseAudioOutput();
        if (rows == 0) return;
        auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
        QPoint at = view->visualRect(view->model()->index(0, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        RunPassesThroughQueuedInput(); // the double-click's events are all handled before what follows
        EXPECT_TRUE(RunPassesUntil([] { return PlayingTrack >= 2; }, 15.0)) << "playing row " << PlayingTrack;
        AutoAdvance = 0;
        BASS_StreamFree(StreamHandle);
        StreamHandle = 0;
    }

    // Row 0 saved over an earlier file of its name: saved whole, or failed with the earlier
    // file as it was.
    static void Download(int rows) {
        if (rows == 0) return;
        CurrentTrack = 0;
        fs::path target = Utf8FromCp1251(DownloadFileNameRule(ListCellText(ResultsList, 0, 0) + ".mp3"));
        std::ofstream(target, std::ios::binary) << "an earlier download";
        Click(DownloadButton);
        Click(SaveButton);
        bool ended = RunPassesUntil([] {
            return !DownloadWorkerRunning() && WindowTitle(DownloadWindow).rfind("\xD4\xE0\xE9\xEB ", 0) == 0;
        }, 15.0);
        EXPECT_TRUE(ended) << WindowTitle(DownloadWindow);
        std::string title = WindowTitle(DownloadWindow);
        if (title == SavedTitle) {
            EXPECT_TRUE(FileContents(target) == toneFiles[0]) << "saved, so whole";
        } else {
            EXPECT_EQ(title.rfind(NotSaved, 0), 0u) << title;
            EXPECT_GT(title.size(), NotSaved.size()) << "and says why";
            EXPECT_EQ(FileContents(target), "an earlier download");
        }
        StopDownloadWorker();
        CloseWindow(DownloadWindow);
        fs::remove(target);
        fs::remove(target.string() + ".part");
    }

    static void RunScenario() {
        int rows = Search();
        EXPECT_TRUE(rows == 0 || rows == 5) << rows;
        PlayAndAdvance(rows);
        Download(rows);
        // The window still answers: a pass goes by at once.
        Clock::time_point start = Clock::now();
        RunPassesUntil([] { return true; }, 1.0);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    }
};

TEST_F(FaultInjectionTest, EachCallFailingOnceInTurnLeavesASoundStateAndNoLostFile) {
    // A run without faults, to count each call's uses.
    ArmFault(FaultPoint::FileCreate, 0);
    RunScenario();
    int uses[FaultPointCount];
    for (int point = 0; point < FaultPointCount; ++point) uses[point] = FaultUses(FaultPoint(point));
    for (int point = 0; point < FaultPointCount; ++point) {
        // A thread woken late is a delay, not a failure: its test listens for what it costs.
        if (FaultPoint(point) == FaultPoint::StreamWake) continue;
        EXPECT_GT(uses[point], 0) << PointNames[point] << " is never used by the scenario";
        // Each of the first eight uses (every request, file and thread of the scenario), one in
        // the middle and the last.
        std::set<int> failing = {(uses[point] + 1) / 2, uses[point]};
        for (int use = 1; use <= 8; ++use) failing.insert(use);
        for (int use : failing) {
            if (use < 1 || use > uses[point]) continue;
            SCOPED_TRACE(std::string(PointNames[point]) + " failing on use " + std::to_string(use));
            ArmFault(FaultPoint(point), use);
            RunScenario();
            if (use == 1) {
                EXPECT_GE(FaultUses(FaultPoint(point)), 1) << "the failure happened";
            }
        }
    }
    ArmFault(FaultPoint::FileCreate, 0);
}

} // namespace
