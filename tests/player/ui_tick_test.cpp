// The UiTimer's tick and the volume drag on the real window: the title clock, the volume bar's
// pixels and size, the knob under the pointer, and the spectrum columns over a tone.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/audio/audio.h"
#include "../../platform/gui/gui.h"
#include "../../platform/pictures/images.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../playback/player.h"
#include "../../playback/ui_timer.h"
#include "../../ui/main_window.h"
#include "../../ui/skin.h"
#include "../../server/demo/demo_service.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/demo_listing.h"
#include "../support/gui_fixture.h"

#include <QApplication>
#include <QCursor>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

DemoService* service = nullptr;
constexpr int BarLeft = 240, BarTop = 486; // the VolumeBar in the MainWindow's client area
constexpr int KnobWidth = 15;

struct FillRow {
    int y, fromX;
    Colour colour;
};
const FillRow FillRows[] = {
    {5, 3, VolumeFill1}, {6, 2, VolumeFill2}, {7, 2, VolumeFill3}, {8, 2, VolumeFill4}, {9, 3, VolumeFill5},
};

// 0xRRGGBB of an image's pixel, and of the window as the screen shows it.
std::uint32_t ImageRgb(int image, int x, int y) {
    const Image* picture = FindImage(image);
    return picture->pixels[std::size_t(y) * picture->width + x] & 0xFFFFFF;
}
std::uint32_t RgbOf(Colour colour) { return std::uint32_t(RedOf(colour)) << 16 | GreenOf(colour) << 8 | BlueOf(colour); }
std::uint32_t ScreenRgb(const QImage& screen, int x, int y) { return screen.pixel(x, y) & 0xFFFFFF; }

class UiTickTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(service = StartProgramAgainstDemoService()); }
    void TearDown() override {
        ReleaseLeftButton();
        BASS_StreamFree(StreamHandle);
        StreamHandle = 0;
    }
    static QWindow* MainWindowHandle() { return WidgetForWindow(MainWindow)->windowHandle(); }
    static QPoint PointerInClientArea() { return WidgetForWindow(MainWindow)->mapFromGlobal(QCursor::pos()); }
    // The system pointer to a point of the client area; the move reaches the program as input.
    // The passes after each step let the loop see it before the next one.
    static void MovePointer(QPoint client) {
        QCursor::setPos(WidgetForWindow(MainWindow)->mapToGlobal(client));
        RunPassesFor(0.03);
    }
    static void PressLeftButton() {
        QTest::mousePress(MainWindowHandle(), Qt::LeftButton, {}, PointerInClientArea());
        RunPassesFor(0.03);
    }
    static void ReleaseLeftButton() {
        if (LeftButtonIsDown()) QTest::mouseRelease(MainWindowHandle(), Qt::LeftButton, {}, PointerInClientArea());
        RunPassesFor(0.03);
    }
    static void RunPassesFor(double seconds) {
        for (Clock::time_point start = Clock::now(); std::chrono::duration<double>(Clock::now() - start).count() < seconds;)
            RunLoopPass();
    }
    static void RunPassesThroughTicks(int ticks) {
        for (int seen = 0; seen < ticks;) seen += RunLoopPass() == PassContinue && LoopEventKind == EventTimer;
    }
    static void PlayTone(double frequency, double seconds) {
        ASSERT_EQ(ListDemoTracksServing(*service, {EncodeMp3(SineSamples(frequency, 0.5, seconds, 44100, 2), 44100, 2, 192)}), 5);
        PlayTrack(0);
        ASSERT_NE(StreamHandle, 0u);
    }
    // Rows of a column that show something other than the backdrop: its body or its cap.
    static int LitRows(const QImage& screen, int column) {
        int lit = 0;
        for (int row = 0; row < 15; ++row)
            lit += ScreenRgb(screen, 20 + 2 * column, BarTop + row) != ImageRgb(SpectrumBackdropImage, 0, row + 2);
        return lit;
    }
};

TEST_F(UiTickTest, BeforeAnythingPlaysTheTitleShowsTheFailedClockAndEveryColumnOnePixel) {
    OnUiTimer();
    EXPECT_EQ(WindowTitle(MainWindow), WindowTitleText() + "    0:-1");
    QImage screen = GrabMainWindow();
    for (int k = 0; k < SpectrumColumnCount; ++k) {
        SCOPED_TRACE(k);
        for (int row = 0; row < 14; ++row)
            ASSERT_EQ(ScreenRgb(screen, 20 + 2 * k, BarTop + row), ImageRgb(SpectrumBackdropImage, 0, row + 2));
        ASSERT_EQ(ScreenRgb(screen, 20 + 2 * k, BarTop + 14), RgbOf(AccentColour));
    }
}

TEST_F(UiTickTest, VolumeBarTakesTheCanvasSizeFromTheFirstTick) {
    CreateSearchAndButtonControls(); // as start-up made them, whatever ran before
    EXPECT_EQ(ControlClientRect(VolumeBar), QRect(BarLeft, BarTop, 15, 16)) << "no tick has run yet";
    RunPassesThroughTicks(1);
    EXPECT_EQ(ControlClientRect(VolumeBar), QRect(BarLeft, BarTop, 117, 16));
}

TEST_F(UiTickTest, VolumeCanvasShowsTheGrooveTheFillAndTheKnobAtThePercent) {
    for (int percent : {0, 50, 101}) {
        SCOPED_TRACE(percent);
        VolumePercent = percent;
        OnUiTimer();
        QImage screen = GrabMainWindow();
        for (int x = 0; x < 117; x += 1)
            for (int y = 0; y < 16; ++y)
                ASSERT_EQ(ScreenRgb(screen, BarLeft + x, BarTop + y), ImageRgb(VolumeCanvas, x, y)) << x << "," << y;
        for (const FillRow& row : FillRows) {
            if (percent > row.fromX) {
                EXPECT_EQ(ImageRgb(VolumeCanvas, row.fromX, row.y), RgbOf(row.colour)) << "first";
                EXPECT_EQ(ImageRgb(VolumeCanvas, percent - 1, row.y), RgbOf(row.colour)) << "last left of the knob";
            }
            // The knob's opaque body from x = percent + 1; the bare groove right of the knob.
            EXPECT_EQ(ImageRgb(VolumeCanvas, percent + 1, row.y), ImageRgb(VolumeKnobImage, 1, row.y));
            if (percent + KnobWidth < 117) {
                EXPECT_EQ(ImageRgb(VolumeCanvas, percent + KnobWidth, row.y), ImageRgb(VolumeTrackImage, percent + KnobWidth, row.y));
            }
        }
        // Above and below the groove, the track picture shows where the knob is transparent.
        EXPECT_EQ(ImageRgb(VolumeCanvas, percent, 0), ImageRgb(VolumeTrackImage, percent, 0));
    }
    VolumePercent = 0;
    OnUiTimer();
    for (int x = KnobWidth; x < 117; ++x) // the knob covers 0 to 14; the groove beyond it is empty
        for (const FillRow& row : FillRows)
            ASSERT_EQ(ImageRgb(VolumeCanvas, x, row.y), ImageRgb(VolumeTrackImage, x, row.y)) << x;
    EXPECT_EQ(VolumeLevel, 0.0f);
    VolumePercent = 101;
    OnUiTimer();
    EXPECT_EQ(VolumeLevel, 1.0f);
    VolumePercent = 50;
    OnUiTimer();
    EXPECT_EQ(VolumeLevel, 0.4950495f);
}

TEST_F(UiTickTest, OnlyPointerMovesWithTheLeftButtonDownMoveTheKnob) {
    RunPassesThroughTicks(1); // the bar at its full width
    VolumePercent = 50;

    MovePointer({300, BarTop + 8}); // over the bar with the button up: the hand, no change
    EXPECT_TRUE(HandPointerShown());
    EXPECT_EQ(VolumePercent, 50);

    MovePointer({270, BarTop + 8});
    PressLeftButton(); // a press without a move changes nothing
    EXPECT_EQ(VolumePercent, 50);
    MovePointer({271, BarTop + 8});
    EXPECT_EQ(VolumePercent, 271 - 248) << "the first move with the button down";

    MovePointer({200, 300}); // off the bar with the button still down: the knob stays
    EXPECT_EQ(VolumePercent, 271 - 248);
    ReleaseLeftButton();
    MovePointer({330, BarTop + 8});
    EXPECT_EQ(VolumePercent, 271 - 248) << "the button is up again";
}

TEST_F(UiTickTest, APressBegunOutsideTheBarDragsTheKnobWhenItMovesOntoTheBar) {
    RunPassesThroughTicks(1);
    VolumePercent = 50;
    MovePointer({150, 470}); // on the background, left of the bar
    PressLeftButton();
    EXPECT_EQ(VolumePercent, 50);
    for (int x : {260, 352, 350, 349, 320}) {
        MovePointer({x, BarTop + 4});
        EXPECT_EQ(VolumePercent, std::min(x - 248, 101)) << x;
    }
    MovePointer({245, BarTop + 4}); // left of the knob's grip: silence
    EXPECT_EQ(VolumePercent, 0);
    RunPassesThroughTicks(1);
    EXPECT_EQ(VolumeLevel, 0.0f) << "the tick hands the new volume on";
}

TEST_F(UiTickTest, AOneKilohertzToneLightsColumnsFortySixAndFortySeven) {
    PlayTone(1000, 3.0);
    RunPassesFor(0.5);
    OnUiTimer();
    QImage screen = GrabMainWindow();
    EXPECT_GE(LitRows(screen, 46), 12);
    EXPECT_GE(LitRows(screen, 47), 12);
    for (int k : {0, 10, 20, 30, 40, 53, 60, 70, 85}) EXPECT_LE(LitRows(screen, k), 1) << k;
}

// What the window system holds for the window (its backing store), not a fresh rendering.
QImage ScreenOfMainWindow() {
    QWidget* window = WidgetForWindow(MainWindow);
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Counts the paint events of the main window that reach its bottom strip (the edit's caret
// blinks on its own, and the window paints under it). A tick's strip needs none: it goes from
// the face into the backing store and out.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool counting = false; // not while the test grabs the window, which paints it all
    bool eventFilter(QObject* receiver, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (counting && event->type() == QEvent::Paint && widget == WidgetForWindow(MainWindow) &&
            static_cast<QPaintEvent*>(event)->region().intersects(QRect(0, BarTop, 400, 16)))
            ++paints;
        return false;
    }
};

int ticksRun = 0;
void CountedTick() {
    OnUiTimer();
    ++ticksRun;
}

TEST_F(UiTickTest, EveryTickReachesTheScreenStraightBeforeItsEvent) {
    PlayTone(1000, 4.0);
    RunPassesFor(0.3);
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    // A slow pass may let a second tick run behind a waiting tick event: count the ticks themselves.
    SetWindowTimer(MainWindow, 0, UiTimerPeriodMs, CountedTick);
    ticksRun = 0;
    QImage previous;
    int changed = 0;
    constexpr int Ticks = 12;
    for (int tick = 0; tick < Ticks; ++tick) {
        VolumePercent = 10 + 7 * tick; // the bar changes on every tick
        // The pass that returns the tick's event: its pictures are on the screen by then.
        counter.counting = true;
        while (!(RunLoopPass() == PassContinue && LoopEventKind == EventTimer)) {
        }
        counter.counting = false;
        QImage screen = ScreenOfMainWindow().copy(0, BarTop, 400, 16);
        ASSERT_EQ(screen, GrabMainWindow().convertToFormat(QImage::Format_RGB32).copy(0, BarTop, 400, 16)) << tick;
        changed += !previous.isNull() && screen != previous;
        EXPECT_EQ(ScreenRgb(screen, BarLeft + 10 + 7 * tick + 1, 5), ImageRgb(VolumeKnobImage, 1, 5)) << tick;
        previous = screen;
    }
    qApp->removeEventFilter(&counter);
    SetWindowTimer(MainWindow, 0, UiTimerPeriodMs, OnUiTimer); // as the start-up set it
    EXPECT_EQ(changed, Ticks - 1) << "the knob moves on every tick";
    EXPECT_GE(ticksRun, Ticks);
    EXPECT_EQ(counter.paints, 0) << "the strip is painted straight, not through the toolkit's repaint";
}

TEST_F(UiTickTest, TitleCountsThePlayingTimeAndStandsStillWhilePaused) {
    PlayTone(440, 4.0);
    std::string row = ListCellText(ResultsList, 0, 0);
    ASSERT_TRUE(RunPassesUntil([&] { return WindowTitle(MainWindow) == row + "    0:01"; }, 3.0));
    EXPECT_TRUE(RunPassesUntil([&] { return WindowTitle(MainWindow) == row + "    0:02"; }, 1.5));
    TogglePause(TypeLeftClick);
    RunPassesThroughTicks(2);
    std::string paused = WindowTitle(MainWindow);
    RunPassesFor(1.2);
    EXPECT_EQ(WindowTitle(MainWindow), paused) << "the clock stands still";
    TogglePause(TypeLeftClick);
    EXPECT_TRUE(RunPassesUntil([&] { return WindowTitle(MainWindow) != paused; }, 1.5)) << "and goes on";
}

TEST_F(UiTickTest, ANewSearchWhilePlayingLeavesTheTitleWithTheTrackThatPlays) {
    PlayTone(440, 4.0);
    std::string row = ListCellText(ResultsList, 0, 0);
    DeleteAllListRows(ResultsList); // another search's rows
    AppendListRow(ResultsList, "0      Queen - Don't Stop Me Now\n3:29");
    RunPassesThroughTicks(2);
    EXPECT_EQ(WindowTitle(MainWindow).rfind(row + "    0:0", 0), 0u) << WindowTitle(MainWindow);
}

// The Rec window opens centred over the main window, and the screen shows it there: its face
// and its controls, not a black box, while the main window's ticks go on beneath it.
TEST_F(UiTickTest, TheRecWindowOverTheMainWindowIsDrawnOnTheScreen) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "a screen of a real X server is read";
    ASSERT_TRUE(ClickThrough(DownloadButton));
    QWidget* rec = WidgetForWindow(DownloadWindow);
    ASSERT_NE(rec, nullptr);
    QRect onScreen(rec->mapToGlobal(QPoint(0, 0)), rec->size());
    QRect main(WidgetForWindow(MainWindow)->mapToGlobal(QPoint(0, 0)), WidgetForWindow(MainWindow)->size());
    ASSERT_TRUE(main.intersects(onScreen)) << "it opens over the main window";
    auto share = [&] { // of the Rec window's pixels on the screen, those that are black
        QImage screen = rec->screen()->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
                            .toImage().convertToFormat(QImage::Format_RGB32);
        int black = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) black += (screen.pixel(x, y) & 0xFFFFFF) == 0;
        return double(black) / std::max(1, screen.width() * screen.height());
    };
    // A loaded X server may show the window a moment after it is mapped; ticks go on meanwhile.
    EXPECT_TRUE(RunPassesUntil([&] { return share() < 0.05; }, 3)) << share() * 100 << "% of it black";
    CloseWindow(DownloadWindow);
}

} // namespace
