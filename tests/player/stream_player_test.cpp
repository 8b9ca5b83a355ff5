// The player in the window: clicks and double-clicks on rows, the PauseButton and the
// automatic advance, with short tones from the local service.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/audio/audio.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../playback/player.h"
#include "../../search/search.h"
#include "../../server/demo/demo_service.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/audio_test_support.h"
#include "../support/player_capture.h"
#include "../support/demo_listing.h"
#include "../support/gui_fixture.h"

#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

DemoService* service = nullptr;
constexpr int QueueMarker = -2;
const double ToneFrequencies[] = {440, 550, 660, 880, 990};

class StreamPlayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(service = StartProgramAgainstDemoService()); }
    void SetUp() override {
        // Each test starts from a quiet player; AutoAdvance is never cleared, so no stream may end.
        BASS_StreamFree(StreamHandle);
        StreamHandle = 0;
        PausedFlag = 0;
        AutoAdvance = 0;
        ListTracks(0.5);
        RunPassesThroughQueuedInput();
    }
    // Lists the five tracks of a search; track i plays a tone of ToneFrequencies[i] (none:
    // every file is missing).
    static void ListTracks(double seconds, bool missing = false) {
        std::vector<std::string> files;
        for (double frequency : ToneFrequencies)
            files.push_back(missing ? std::string() : EncodeMp3(SineSamples(frequency, 0.5, seconds, 44100, 2), 44100, 2, 128));
        ASSERT_EQ(ListDemoTracksServing(*service, files), 5);
    }
    static void RunPassesThroughQueuedInput() {
        PushEvent({EventOther, NoNumber, QueueMarker, 0});
        do RunLoopPass();
        while (LoopEventControl != QueueMarker);
    }
    static void ClickRow(int row, bool doubleClick) {
        auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
        QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        if (doubleClick) QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        RunPassesThroughQueuedInput();
    }
    static void PressPauseButton() {
        ClickControl(PauseButton);
        RunPassesThroughQueuedInput();
    }
    static int StreamRequests() {
        int count = 0;
        for (const std::string& line : service->RequestLog()) count += line.find("/audio/") != std::string::npos;
        return count;
    }
};

TEST_F(StreamPlayerTest, TheKeyboardPicksPlaysAndPausesAsTheMouseDoes) {
    ClickRow(0, false);
    QWidget* list = WidgetForControl(ResultsList);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    RunPassesThroughQueuedInput();
    EXPECT_EQ(CurrentTrack, 1) << "the row the user sees selected is the one Rec saves";
    EXPECT_EQ(StreamHandle, 0u);
    QTest::keyClick(list, Qt::Key_Return);
    RunPassesThroughQueuedInput();
    EXPECT_EQ(PlayingTrack, 1);
    EXPECT_NE(StreamHandle, 0u);
    EXPECT_EQ(AutoAdvance, 1);
    QTest::keyClick(list, Qt::Key_Space);
    RunPassesThroughQueuedInput();
    EXPECT_EQ(PausedFlag, 1);
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPaused);
}

TEST_F(StreamPlayerTest, ClickPicksARowAndDoubleClickPlaysIt) {
    ClickRow(2, false);
    EXPECT_EQ(CurrentTrack, 2);
    EXPECT_EQ(StreamHandle, 0u) << "a click plays nothing";
    EXPECT_EQ(AutoAdvance, 0);

    ClickRow(3, true);
    EXPECT_EQ(CurrentTrack, 3);
    EXPECT_EQ(PlayingTrack, 3);
    EXPECT_NE(StreamHandle, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPlaying);
    EXPECT_EQ(AutoAdvance, 1);
    // The row's text, and the clock after it once a tick has gone by (on a busy machine one may have).
    EXPECT_EQ(WindowTitle(MainWindow).rfind(ListCellText(ResultsList, 3, 0), 0), 0u) << WindowTitle(MainWindow);
}

TEST_F(StreamPlayerTest, PauseButtonPausesAndResumesAndAPausedFlagCarriesOverToTheNextTrack) {
    ListTracks(3.0);
    ClickRow(0, true);
    AudioHandle first = StreamHandle;
    PressPauseButton();
    EXPECT_EQ(PausedFlag, 1);
    EXPECT_EQ(BASS_ChannelIsActive(first), AudioPaused);
    std::uint64_t position = BASS_ChannelGetPosition(first, 0);
    RunPassesUntil([] { return false; }, 0.3);
    EXPECT_EQ(BASS_ChannelGetPosition(first, 0), position) << "paused, and not advanced past";
    PressPauseButton();
    EXPECT_EQ(BASS_ChannelIsActive(first), AudioPlaying);

    // Paused, then another row double-clicked: it plays at once, and the next press only
    // clears the flag; the press after that pauses it.
    PressPauseButton();
    ClickRow(1, true);
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPlaying);
    EXPECT_EQ(BASS_ChannelIsActive(first), AudioStopped) << "the old stream was freed";
    PressPauseButton();
    EXPECT_EQ(PausedFlag, 0);
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPlaying);
    PressPauseButton();
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPaused);
}

TEST_F(StreamPlayerTest, EndedTrackStartsTheRowAfterTheSelectedOneWithAShortGapBetween) {
    std::filesystem::path capturePath = StartPlayerCapture("advance"); // hear it in a capture

    ClickRow(1, true); // 550 Hz
    ClickRow(3, false); // picked while row 1 plays: the advance goes on from here
    ASSERT_TRUE(RunPassesUntil([] { return PlayingTrack == 4; }, 3.0));
    EXPECT_EQ(CurrentTrack, 4);
    EXPECT_EQ(ListSelectedRow(ResultsList), 4);
    ASSERT_TRUE(RunPassesUntil([] { return PlayingTrack == 5; }, 3.0));

    // After the last row: no row, no stream, no title; the next pass starts row 0.
    EXPECT_EQ(ListSelectedRow(ResultsList), -1);
    EXPECT_EQ(StreamHandle, 0u);
    EXPECT_EQ(WindowTitle(MainWindow), "");
    RunLoopPass();
    EXPECT_EQ(PlayingTrack, 0);
    EXPECT_EQ(ListSelectedRow(ResultsList), 0);
    Capture capture = StopPlayerCapture(capturePath);
    // The capture: 550 Hz, a short silence, 990 Hz.
    auto [first, last] = AudibleSpan(capture.left);
    std::size_t endOfFirst = first;
    while (endOfFirst < last && std::abs(capture.left[endOfFirst]) + std::abs(capture.left[endOfFirst + 30]) > 0.001f) ++endOfFirst;
    std::vector<float> rest(capture.left.begin() + endOfFirst, capture.left.begin() + last);
    std::size_t startOfSecond = endOfFirst + AudibleSpan(rest).first;
    EXPECT_NEAR(ToneFrequency(&capture.left[first + 1000], endOfFirst - first - 2000, 44100), 550, 2);
    EXPECT_NEAR(ToneFrequency(&capture.left[startOfSecond + 1000], 10000, 44100), 990, 2);
    double gap = double(startOfSecond - endOfFirst) / 44100;
    EXPECT_GT(gap, 0.0);
    EXPECT_LT(gap, 0.25) << "a tick to notice the end, then the next stream's start";
}

// An album without gaps: five rows cut from one continuous tone play on into each other, sample
// to sample: no silence and no step anywhere in what is heard, and the rows follow in the list.
TEST_F(StreamPlayerTest, RowsCutFromOneRecordingPlayOnWithoutAGap) {
    const double piece = 0.8, amplitude = 0.5;
    std::vector<float> whole = SineSamples(440, amplitude, piece * 5, 44100, 2);
    std::vector<std::string> files;
    const std::size_t pieceSamples = std::size_t(piece * 44100) * 2;
    for (std::size_t i = 0; i < 5; ++i)
        files.push_back(EncodeMp3(std::vector<float>(whole.begin() + std::ptrdiff_t(i * pieceSamples),
                                                     whole.begin() + std::ptrdiff_t((i + 1) * pieceSamples)),
                                  44100, 2, 192));
    ASSERT_EQ(ListDemoTracksServing(*service, files), 5);
    std::filesystem::path capturePath = StartPlayerCapture("gapless");
    ClickRow(0, true);
    std::vector<int> rowsPlayed{PlayingTrack};
    ASSERT_TRUE(RunPassesUntil([&] {
        if (rowsPlayed.back() != PlayingTrack) rowsPlayed.push_back(PlayingTrack);
        return PlayingTrack == 5;
    }, 15.0));
    EXPECT_EQ(rowsPlayed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    Capture capture = StopPlayerCapture(capturePath);

    auto [first, last] = AudibleSpan(capture.left);
    EXPECT_NEAR(double(last - first) / 44100, piece * 5, 0.01) << "every sample once, nothing between";
    std::size_t quiet = 0; // 2 ms stretches without the tone
    for (std::size_t at = first; at + 88 <= last; at += 88) quiet += RootMeanSquare(&capture.left[at], 88) < 0.1;
    EXPECT_EQ(quiet, 0u);
    double step = 0;
    for (std::size_t i = first + 1000; i + 1 < last - 1000; ++i) step = std::max(step, double(std::fabs(capture.left[i + 1] - capture.left[i])));
    EXPECT_LT(step, 2 * M_PI * 440 / 44100 * amplitude * 2) << "no step where the rows meet";
}

TEST_F(StreamPlayerTest, IndexOutsideTheTableOrTheListPlaysNothing) {
    TrackUrls[7] = TrackUrls[0]; // an address left over from a longer search
    for (int index : {-1, 7, 112, 5000}) {
        SCOPED_TRACE(index);
        PlayTrack(index);
        EXPECT_EQ(StreamHandle, 0u);
        EXPECT_EQ(PlayingTrack, index);
        EXPECT_EQ(WindowTitle(MainWindow), "");
    }
}

TEST_F(StreamPlayerTest, AdvanceStopsAfterOneRoundOfFailedRowsUntilTheNextDoubleClick) {
    ListTracks(0.5, true); // every file is missing
    auto greyAtTheFoot = [] {
        QWidget* viewport = qobject_cast<QTreeView*>(WidgetForControl(ResultsList))->viewport();
        QImage seen = viewport->grab().toImage();
        int grey = 0;
        for (int y = viewport->height() - 16; y < viewport->height(); ++y)
            for (int x = 0; x < seen.width(); ++x) grey += seen.pixelColor(x, y) == QColor(Qt::gray);
        return grey;
    };
    EXPECT_EQ(greyAtTheFoot(), 0);
    int before = StreamRequests();
    testing::internal::CaptureStderr();
    ClickRow(0, true);
    EXPECT_EQ(StreamHandle, 0u);
    RunPassesUntil([] { return false; }, 0.5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "muzyka: the advance stops: 5 rows in a row would not play\n");
    EXPECT_EQ(StreamRequests() - before, 5) << "the double-clicked row and four more";
    EXPECT_EQ(PlayingTrack, 4);
    EXPECT_EQ(Utf8FromCp1251(ListNotice(ResultsList)), "Ни одна запись не открылась");
    EXPECT_EQ(ListRowCount(ResultsList), 5) << "said by the list, not as a row";
    EXPECT_GT(greyAtTheFoot(), 5) << "painted along the foot of the part that is seen";

    // Five failed rows again: 2 to 4, then (past the index after the last row, the wrap to the
    // top, no row and no request) 0 and 1.
    ClickRow(2, true);
    EXPECT_EQ(ListNotice(ResultsList), "") << "a double-click starts the advance afresh";
    RunPassesUntil([] { return false; }, 0.5);
    EXPECT_EQ(StreamRequests() - before, 10);
    EXPECT_EQ(PlayingTrack, 1);
}

TEST_F(StreamPlayerTest, AOneRowListPlaysItsTrackAgainAfterItEnds) {
    // Every title of the demo comes as it is, as a remix and live: one of them is one row.
    ASSERT_EQ(ListDemoTracksServing(*service, {EncodeMp3(SineSamples(440, 0.5, 0.4, 44100, 2), 44100, 2, 128)}, "Eple Remix"), 1);
    int before = StreamRequests();
    testing::internal::CaptureStderr();
    ClickRow(0, true);
    bool again = RunPassesUntil([before] { return StreamRequests() - before >= 2; }, 3.0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(again) << "played again once it ended";
    EXPECT_EQ(said.find("the advance stops"), std::string::npos) << said;
    EXPECT_EQ(ListNotice(ResultsList), "");
}

TEST_F(StreamPlayerTest, ATrackWhoseHostMisbehavesIsSkippedOrEndsEarlyAndTheAdvanceGoesOn) {
    // Row 0's file answered badly; the other rows play. Whatever the fault, row 1 comes to play
    // within a few seconds, the window answering all along.
    const std::string where = "/audio/" + MatchDemoTracks("Depeche Mode Remix")[0]->file + ".mp3";
    for (Behaviour behaviour : {Behaviour::Refuse, Behaviour::NotFound, Behaviour::ServerError, Behaviour::RedirectLoop,
                                Behaviour::RedirectToFtp, Behaviour::ResetMidBody, Behaviour::ShorterThanLength,
                                Behaviour::LongerThanLength, Behaviour::GzipUnasked, Behaviour::NoContentLength,
                                Behaviour::EmptyBody, Behaviour::Garbage, Behaviour::Truncated, Behaviour::Drip}) {
        SCOPED_TRACE(int(behaviour));
        service->Misbehave(where, behaviour);
        ClickRow(0, true);
        EXPECT_TRUE(RunPassesUntil([] { return PlayingTrack == 1 && BASS_ChannelIsActive(StreamHandle) == AudioPlaying; }, 15.0));
        service->Misbehave(where, Behaviour::Normal);
        AutoAdvance = 0;
        BASS_StreamFree(StreamHandle);
        StreamHandle = 0;
    }
}

} // namespace
