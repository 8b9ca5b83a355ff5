// Real input on real widgets becomes the loop's events: kinds, numbers and control event types.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/gui/gui.h"
#include "../../platform/pictures/images.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../app/keyboard.h"
#include "../support/gui_fixture.h"

#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <gtest/gtest.h>

#include <chrono>

#include <vector>

namespace {

class EventLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureProgramStarted();
        DispatchPendingMessages(); // start from a quiet queue
    }
    // The control events that the input produced, in order, ignoring every other kind.
    static std::vector<GuiEvent> ControlEventsOf(int control) {
        std::vector<GuiEvent> found;
        PushEvent({EventOther, NoNumber, NoNumber, -1}); // marks the end of what the input queued
        for (GuiEvent event = WaitForEvent(); event.type != -1 || event.kind != EventOther; event = WaitForEvent())
            if (event.kind == EventControl && event.control == control) found.push_back(event);
        return found;
    }
    static std::vector<int> Types(const std::vector<GuiEvent>& events) {
        std::vector<int> types;
        for (const GuiEvent& event : events) types.push_back(event.type);
        return types;
    }
};

// Picture controls are drawn by their window: the window's own input at a control's rectangle
// is reported under the control's number.
TEST_F(EventLoopTest, ImageButtonReportsClicksDoubleClicksAndDragStart) {
    QWindow* window = WidgetForWindow(MainWindow)->windowHandle();
    QPoint at = ControlClientRect(SearchButton).topLeft() + QPoint(5, 5);
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
    auto events = ControlEventsOf(SearchButton);
    ASSERT_EQ(Types(events), std::vector<int>{TypeLeftClick});
    EXPECT_EQ(events[0].window, MainWindow);

    // The system sends a double-click as press, release, press, double-click, release.
    QTest::mouseDClick(window, Qt::LeftButton, {}, at);
    EXPECT_EQ(Types(ControlEventsOf(SearchButton)), (std::vector<int>{TypeLeftClick, TypeLeftDoubleClick}));

    QTest::mouseClick(window, Qt::RightButton, {}, at);
    EXPECT_EQ(Types(ControlEventsOf(SearchButton)), std::vector<int>{TypeRightClick});

    // Pressing and dragging away, beyond the button, reports the click and the start of the drag.
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::mouseMove(window, at + QPoint(90, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at + QPoint(90, 0));
    EXPECT_EQ(Types(ControlEventsOf(SearchButton)), (std::vector<int>{TypeLeftClick, TypeDragStart}));
}

TEST_F(EventLoopTest, PressesOnTheBackgroundOrOnTwoControlsAreNoDoubleClick) {
    QWindow* window = WidgetForWindow(MainWindow)->windowHandle();
    QPoint search = ControlClientRect(SearchButton).topLeft() + QPoint(5, 5);
    QPoint pause = ControlClientRect(PauseButton).topLeft() + QPoint(2, 5);
    // Every control event up to the marker, as control and type.
    auto allControlEvents = [] {
        std::vector<std::pair<int, int>> found;
        PushEvent({EventOther, NoNumber, NoNumber, -1});
        for (GuiEvent event = WaitForEvent(); event.type != -1 || event.kind != EventOther; event = WaitForEvent())
            if (event.kind == EventControl) found.emplace_back(event.control, event.type);
        return found;
    };
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(5, 470)); // the panel, no control
    EXPECT_TRUE(allControlEvents().empty());

    // A first press on one button and a second, quick one on the other: a click on each.
    QTest::mousePress(window, Qt::LeftButton, {}, search);
    QTest::mouseRelease(window, Qt::LeftButton, {}, search);
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(pause), window->mapToGlobal(QPointF(pause)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(WidgetForWindow(MainWindow), &press);
    QTest::mouseRelease(window, Qt::LeftButton, {}, pause);
    EXPECT_EQ(allControlEvents(),
              (std::vector<std::pair<int, int>>{{SearchButton, TypeLeftClick}, {PauseButton, TypeLeftClick}}));
}

TEST_F(EventLoopTest, ListViewReportsClicksOnRowsAndEmptiesTheSelectionBelowThem) {
    QWidget* viewport = WidgetForControl(ResultsList)->findChild<QWidget*>("qt_scrollarea_viewport");
    ASSERT_NE(viewport, nullptr);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(ListSelectedRow(ResultsList), 0);
    std::vector<int> types = Types(ControlEventsOf(ResultsList));
    EXPECT_NE(std::find(types.begin(), types.end(), int(TypeSelectionChange)), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), int(TypeLeftClick)), types.end());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, 300));
    ControlEventsOf(ResultsList);
    EXPECT_EQ(ListSelectedRow(ResultsList), -1) << "a click below the rows selects nothing";
}

TEST_F(EventLoopTest, PointerMovesTimerTicksAndCloseRequestsAreEvents) {
    QWidget* window = WidgetForWindow(MainWindow);
    // Three movements, one of them over a picture control: three events.
    QTest::mouseMove(window, QPoint(100, 100));
    QTest::mouseMove(window, QPoint(101, 100));
    QTest::mouseMove(window, ControlClientRect(FirstSpectrumColumn).topLeft() + QPoint(0, 3));
    int moves = 0;
    bool tick = false;
    for (int pass = 0; pass < 200 && !tick; ++pass) {
        GuiEvent event = WaitForEvent();
        moves += event.kind == EventPointerMove;
        tick |= event.kind == EventTimer && event.window == MainWindow;
    }
    EXPECT_EQ(moves, 3);
    EXPECT_TRUE(tick);

    window->close(); // the close box: a request, the window stays
    EXPECT_TRUE(WindowExists(MainWindow));
    GuiEvent event;
    do event = WaitForEvent();
    while (event.kind != EventClose);
    EXPECT_EQ(event.window, MainWindow);
}

TEST_F(EventLoopTest, TypingInTheSearchBoxStartsNothingButEnterSearches) {
    QWidget* box = WidgetForControl(SearchBox);
    QTest::keyClicks(box, "xy");
    QTest::keyClick(box, Qt::Key_Return);
    // Every key press is a pass of its own; the edit reports its changes and nothing acts on them.
    int keyPasses = 0;
    std::vector<GuiEvent> edits;
    PushEvent({EventOther, NoNumber, NoNumber, -1});
    for (GuiEvent event = WaitForEvent(); event.type != -1 || event.kind != EventOther; event = WaitForEvent()) {
        keyPasses += event.kind == EventKeyDown;
        if (event.kind == EventControl && event.control == SearchBox) edits.push_back(event);
    }
    EXPECT_EQ(keyPasses, 3);
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].type, TypeSelectionChange);
    EXPECT_EQ(edits[2].type, TypeReturnKey);
    GuiEvent search = KeyboardAsMouse(edits[2]);
    EXPECT_EQ(search.control, SearchButton) << "Enter searches as the search button does";
    EXPECT_EQ(search.type, TypeLeftClick);
    EXPECT_EQ(KeyboardAsMouse(edits[0]).control, SearchBox) << "typing stays typing";
    EXPECT_EQ(ActionForControl(SearchBox), nullptr);
    EXPECT_EQ(ControlText(SearchBox), "Depeche Mode Remixxy");
}

TEST_F(EventLoopTest, KeysInTheListAreReportedAndTakenAsTheMouse) {
    DeleteAllListRows(ResultsList);
    for (const char* row : {"0      a\n1:00", "1      b\n1:00", "2      c\n1:00"}) AppendListRow(ResultsList, row);
    SelectListRow(ResultsList, 0);
    QWidget* list = WidgetForControl(ResultsList);
    list->setFocus();
    struct Case {
        Qt::Key key;
        int reported;    // the list's event type
        int control;     // the event the loop takes it as
        int type;
        int selectedRow; // after the key
    } cases[] = {
        {Qt::Key_Down, TypeKeySelection, ResultsList, TypeLeftClick, 1},
        {Qt::Key_Return, TypeReturnKey, ResultsList, TypeLeftDoubleClick, 1},
        {Qt::Key_Space, TypeSpaceKey, PauseButton, TypeLeftClick, 1},
        {Qt::Key_End, TypeKeySelection, ResultsList, TypeLeftClick, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QTest::keyClick(list, c.key);
        PushEvent({EventOther, NoNumber, NoNumber, -1});
        GuiEvent reported{};
        for (GuiEvent event = WaitForEvent(); event.type != -1 || event.kind != EventOther; event = WaitForEvent())
            if (event.kind == EventControl && event.control == ResultsList && event.type != TypeSelectionChange) reported = event;
        EXPECT_EQ(reported.type, c.reported);
        GuiEvent taken = KeyboardAsMouse(reported);
        EXPECT_EQ(taken.control, c.control);
        EXPECT_EQ(taken.type, c.type);
        EXPECT_EQ(ListSelectedRow(ResultsList), c.selectedRow);
    }
}

// A close request of window 0 ends the loop; the process then ends with exit code 0.
void RunUntilClosed() {
    EnsureProgramStarted();
    QTimer::singleShot(100, [] { WidgetForWindow(MainWindow)->close(); });
    int passes = 0;
    while (RunLoopPass() == PassContinue) ++passes;
    bool closed = !WindowExists(MainWindow);
    RunReleaseOrder();
    std::exit(closed && passes > 0 ? 0 : 3);
}

TEST(ProgramEndTest, CloseRequestOfTheMainWindowEndsTheProcessWithCodeZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunUntilClosed(), ::testing::ExitedWithCode(0), "");
}

} // namespace

namespace {

// The plain controls of a second window: a push button's click, a progress bar, texts, and
// closing the window takes its controls with it.
TEST_F(EventLoopTest, ASecondWindowWithPlainControls) {
    CreateTopLevelWindow(10, "\xD2\xE5\xF1\xF2", 370, 130, FrameCloseBoxOnly, BackgroundButtonFace); // "Тест"
    CreateGroupFrame(13, {10}, 5, 0, 360, 120, "");
    CreateProgressBar(12, {10}, 15, 40, 340, 20);
    CreateStaticText(14, {10}, 15, 70, 250, 17, "\xD0\xE0\xE7\xEC\xE5\xF0 : "); // "Размер : "
    CreatePushButton(11, {10}, 280, 80, 70, 20, "OK");
    ShowWindow(10);
    EXPECT_EQ(WidgetForWindow(10)->size(), QSize(370, 130));
    EXPECT_EQ(ControlText(14), "\xD0\xE0\xE7\xEC\xE5\xF0 : ");
    SetControlText(14, "4.768372");
    EXPECT_EQ(ControlText(14), "4.768372");
    SetProgressRange(12, 0, 5000000);
    SetProgressPosition(12, 2500000);
    EXPECT_EQ(qobject_cast<QProgressBar*>(WidgetForControl(12))->value(), 2500000);

    QTest::mouseClick(WidgetForControl(11), Qt::LeftButton);
    auto events = ControlEventsOf(11);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, 10);
    EXPECT_EQ(events[0].type, TypeLeftClick);

    CloseWindow(10);
    EXPECT_FALSE(WindowExists(10));
    for (int control : {11, 12, 13, 14}) EXPECT_FALSE(ControlExists(control)) << control;
    EXPECT_TRUE(WindowExists(MainWindow));
}

// A picture beside the window's widgets reaches the screen in the pass that changed it; one that
// changes under a child widget is painted below it, and the widget stays on top.
TEST_F(EventLoopTest, AChangedPictureReachesTheScreenBelowTheWidgetsOverIt) {
    constexpr int Red = 60, Blue = 61;
    StoreImage(Red, {40, 40, false, std::vector<std::uint32_t>(1600, 0xFFFF0000u)});
    StoreImage(Blue, {40, 40, false, std::vector<std::uint32_t>(1600, 0xFF0000FFu)});
    CreateTopLevelWindow(10, "\xD2\xE5\xF1\xF2", 200, 100, FrameCloseBoxOnly, BackgroundButtonFace); // "Тест"
    CreateImageControl(15, {10}, 10, 10, 40, 40, Red);
    CreateImageControl(16, {10}, 100, 10, 40, 40, Red);
    CreatePushButton(11, {10}, 20, 20, 20, 20, "OK"); // over the middle of picture 15
    ShowWindow(10);
    DispatchPendingMessages();
    QWidget* window = WidgetForWindow(10);
    auto screen = [window] { return window->screen()->grabWindow(window->winId()).toImage(); };
    // A loaded X server may show the new window a moment after it is mapped.
    for (auto start = std::chrono::steady_clock::now();
         (screen().pixel(120, 30) & 0xFFFFFF) != 0xFF0000u && std::chrono::steady_clock::now() - start < std::chrono::seconds(2);)
        DispatchPendingMessages();
    QRgb button = screen().pixel(30, 21);
    ASSERT_NE(button & 0xFFFFFF, 0xFF0000u);

    SetImageControlPicture(16, Blue);
    DispatchPendingMessages();
    EXPECT_EQ(screen().pixel(120, 30) & 0xFFFFFF, 0x0000FFu);
    SetImageControlPicture(15, Blue);
    DispatchPendingMessages();
    // Under a widget the toolkit paints it, and its upload to the X server waits for the
    // server's word that the one before it (the strip above) is done: on a busy machine a pass
    // or two later.
    for (auto start = std::chrono::steady_clock::now();
         (screen().pixel(12, 12) & 0xFFFFFF) != 0x0000FFu && std::chrono::steady_clock::now() - start < std::chrono::seconds(2);)
        DispatchPendingMessages();
    QImage after = screen();
    EXPECT_EQ(after.pixel(12, 12) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(after.pixel(30, 21), button) << "the button is not painted over";
    CloseWindow(10);
    ForgetImage(Red);
    ForgetImage(Blue);
}

TEST_F(EventLoopTest, TheWarningMessageIsModalForTheWholeProgram) {
    bool wasModal = false;
    QString text;
    QTimer::singleShot(50, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        wasModal = box->windowModality() == Qt::ApplicationModal;
        text = qobject_cast<QMessageBox*>(box)->text();
        box->close();
    });
    ShowWarningMessage("", "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 \xE7\xE0\xED\xFF\xF2\xE0!"); // "Программа занята!"
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(text, QString::fromUtf8("Программа занята!"));
}

} // namespace
