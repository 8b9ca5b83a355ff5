// The MainWindow on real widgets: geometry, controls, colours, routing and the pointer.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../search/search.h"
#include "../../ui/pointer_feedback.h"
#include "../../ui/skin.h"
#include "../support/gui_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTreeView>
#include <gtest/gtest.h>

// SetUp calls EnsureProgramStarted before each test, so every test here can look up the main
// window and its controls.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { EnsureProgramStarted(); }
};

// Each case halves the free space, and the division drops any fraction: (1920 - 406) / 2 = 757 and
// (1080 - 549) / 2 = 265.5, which becomes 265. When the window is larger than the screen, (300 -
// 406) / 2 = -53 is clipped to 0. When there is one spare pixel, 1 / 2 also gives 0.
TEST(CentredWindowOriginTest, HalvesTheFreeSpaceAndClipsToTheScreen) {
    struct Case {
        int screenWidth, screenHeight, outerWidth, outerHeight, left, top;
    } cases[] = {
        {1920, 1080, 406, 549, 757, 265}, // halves divided towards zero
        {800, 600, 400, 520, 200, 40},
        {300, 400, 406, 549, 0, 0},       // larger than the screen: clipped, so at the corner
        {401, 521, 400, 520, 0, 0},
    };
    for (const Case& c : cases) {
        // Both outputs start at -1, so a call that never writes them cannot pass as a 0 result.
        int left = -1, top = -1;
        CentredWindowOrigin(c.screenWidth, c.screenHeight, c.outerWidth, c.outerHeight, left, top);
        EXPECT_EQ(left, c.left) << c.screenWidth << "x" << c.screenHeight;
        EXPECT_EQ(top, c.top) << c.screenWidth << "x" << c.screenHeight;
    }
}

// The window's inner size must be exactly 400 by 520, and equal minimum and maximum sizes mean the
// user cannot resize it. Centring is checked on frameGeometry, the outer rectangle including the
// decoration, using the same halving that CentredWindowOrigin is tested with.
TEST_F(MainWindowTest, ClientAreaIs400By520AndCentred) {
    QWidget* window = WidgetForWindow(MainWindow);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(400, 520));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // no sizing
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QRect frame = window->frameGeometry();
    EXPECT_EQ(frame.left(), (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.top(), (screen.height() - frame.height()) / 2);
    EXPECT_EQ(WindowTitle(MainWindow), WindowTitleText());
}

// Each entry gives a control's expected rectangle. Column FirstSpectrumColumn + 85 sits at x 190 =
// 20 + 2 * 85, which agrees with the loop below that puts column k at 20 + 2k. The list is
// expected to be 400 by 400, larger than its 380 by 380 frame.
TEST_F(MainWindowTest, EveryControlStandsAtItsNumberWithItsSizeInEffect) {
    struct Expected {
        int control, x, y, width, height;
    } controls[] = {
        {SearchBox, 55, 14, 195, 15},   {SearchButton, 257, 13, 71, 16}, {PauseButton, 344, 14, 35, 16},
        {VolumeBar, 240, 486, 15, 16},  {DownloadButton, 366, 489, 22, 11}, {ResultsFrame, 10, 37, 380, 380},
        {ResultsList, 0, 0, 400, 400},  {FirstSpectrumColumn, 20, 486, 1, 15},
        {FirstSpectrumColumn + 85, 190, 486, 1, 15},
    };
    // The list's rectangle is in the frame's client area, the others in the window's.
    for (const Expected& e : controls) {
        // ASSERT ends the test at the first missing control instead of reading the rectangle of a
        // control that does not exist.
        ASSERT_TRUE(ControlExists(e.control)) << e.control;
        QRect rect = ControlClientRect(e.control);
        // Subtracting the frame's top-left corner makes the list's rectangle relative to the
        // frame. For example, a list at (10, 37) in window terms becomes (0, 0).
        if (e.control == ResultsList) rect.translate(-ControlClientRect(ResultsFrame).topLeft());
        EXPECT_EQ(rect, QRect(e.x, e.y, e.width, e.height)) << "control " << e.control;
    }
    for (int k = 0; k < SpectrumColumnCount; ++k)
        EXPECT_EQ(ControlClientRect(FirstSpectrumColumn + k).topLeft(), QPoint(20 + 2 * k, 486)) << k;
    // The column numbering is exact: the id just past the last column must not name any control.
    EXPECT_FALSE(ControlExists(FirstSpectrumColumn + SpectrumColumnCount));
    // The list is a child widget of the frame, which is why its position is measured from the
    // frame.
    EXPECT_EQ(WidgetForControl(ResultsList)->parentWidget(), WidgetForControl(ResultsFrame));
}

// The two column widths, 330 + 50, add up to the 380-pixel width of the frame. Before any search,
// the list holds only the title row, with its second cell empty and nothing selected.
TEST_F(MainWindowTest, ResultsListHasTwoColumnsAndTheTitleRow) {
    ASSERT_EQ(ListColumnCount(ResultsList), 2);
    EXPECT_EQ(ListColumnWidth(ResultsList, 0), 330);
    EXPECT_EQ(ListColumnWidth(ResultsList, 1), 50);
    ASSERT_EQ(ListRowCount(ResultsList), 1);
    EXPECT_EQ(ListCellText(ResultsList, 0, 0), WindowTitleText());
    EXPECT_EQ(ListCellText(ResultsList, 0, 1), "");
    EXPECT_EQ(ListSelectedRow(ResultsList), -1);
    EXPECT_EQ(ControlText(SearchBox), "Depeche Mode Remix");
}

TEST_F(MainWindowTest, SkinColoursShowAtSamplePixels) {
    QImage shot = GrabMainWindow();
    // The mask drops the alpha byte, so only the 24-bit colour is compared against the constants.
    auto rgb = [&](int x, int y) { return shot.pixelColor(x, y).rgb() & 0xFFFFFF; };
    EXPECT_EQ(rgb(200, 300), 0x151515u) << "list background";   // an empty part of the list
    EXPECT_EQ(rgb(251, 20), 0x151515u) << "search slot";        // the slot under the search button
    EXPECT_EQ(rgb(200, 450), 0x2F2F2Fu) << "lettering strip";
    EXPECT_EQ(rgb(0, 0), 0x1E1E1Eu) << "outside the panel";
    // The search text is drawn in the accent colour on the panel colour.
    int accent = 0;
    // The scan covers the search box's rectangle from the control table, x 55 to 249 and y 14 to
    // 28.
    for (int y = 14; y < 29; ++y)
        for (int x = 55; x < 250; ++x) {
            QColor c = shot.pixelColor(x, y);
            // A pixel counts as accent when the summed distance of its three channels from (137,
            // 127, 98) is under 24. This tolerance lets anti-aliased edges of the letters count.
            accent += std::abs(c.red() - 137) + std::abs(c.green() - 127) + std::abs(c.blue() - 98) < 24;
        }
    // At least 31 matching pixels are needed, so a stray near-match cannot pass for drawn text.
    EXPECT_GT(accent, 30);
    // The grid lines run down to the bottom of the list, also where no rows stand.
    EXPECT_EQ(rgb(10 + 100, 37 + 16 * 10 - 1), 0x232323u);
}

// Only the search button's entry is checked by its function address. The listed ids and every id
// from 100 to 185 must have no action.
TEST_F(MainWindowTest, OnlyTheFiveActingControlsHaveAnEntry) {
    EXPECT_EQ(ActionForControl(SearchButton), &RunSearchCommand);
    for (int control : {1, 2, 4, 9, 12, 13, 14, 15, 16, 24}) EXPECT_EQ(ActionForControl(control), nullptr) << control;
    for (int control = 100; control <= 185; ++control) EXPECT_EQ(ActionForControl(control), nullptr) << control;
}

// The rectangle is half-open: left and top are inside, right and bottom are not. With a width of
// 71, button.right is the first column outside the button.
TEST_F(MainWindowTest, PointerOverControlIncludesLeftAndTopEdgesOnly) {
    ScreenRect button = ControlScreenRect(SearchButton);
    ASSERT_EQ(button.right - button.left, 71);
    struct Case {
        int x, y;
        bool over;
    } cases[] = {
        {button.left, button.top, true},          {button.right - 1, button.bottom - 1, true},
        {button.right, button.top, false},        {button.left, button.bottom, false},
        {button.left - 1, button.top + 3, false}, {button.left + 3, button.top - 1, false},
    };
    for (const Case& c : cases) {
        MovePointerTo({c.x, c.y});
        EXPECT_EQ(PointerOverControl(SearchButton), c.over) << c.x << "," << c.y;
    }
}

// HandCursorFeedback changes the pointer only for EventPointerMove. A timer event over the pause
// button leaves the hand unshown.
TEST_F(MainWindowTest, HandShowsOnPointerMovesOverTheImageButtonsOnly) {
    ScreenRect pause = ControlScreenRect(PauseButton);
    MovePointerTo({pause.left + 2, pause.top + 2});
    HandCursorFeedback(EventTimer);
    EXPECT_FALSE(HandPointerShown()) << "only pointer moves count";
    HandCursorFeedback(EventPointerMove);
    EXPECT_TRUE(HandPointerShown());
    ScreenRect list = ControlScreenRect(ResultsList);
    MovePointerTo({list.left + 50, list.top + 50});
    // Events are processed before the feedback call so that it judges the pointer after the
    // toolkit has handled the move.
    QCoreApplication::processEvents(); // the move itself gives the toolkit its own pointer back
    HandCursorFeedback(EventPointerMove);
    EXPECT_FALSE(HandPointerShown());
}

// Every table slot is filled with a two-line row. Numbers below 10 get six spaces and the rest get
// four, so the titles line up. The last two rows and then row 0 are scrolled to. Each row's top
// and last line, mapped into frame coordinates, must lie inside the frame, which clips the
// oversized view.
TEST_F(MainWindowTest, EveryRowScrollsFullyIntoThePartOfTheListThatIsSeen) {
    DeleteAllListRows(ResultsList);
    for (int row = 0; row < TrackTableSize; ++row)
        AppendListRow(ResultsList, std::to_string(row) + (row < 10 ? "      " : "    ") + "Title\n3:00");
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QWidget* frame = WidgetForControl(ResultsFrame);
    ASSERT_TRUE(view && frame);
    EXPECT_EQ(view->size(), QSize(400, 400)) << "the scroll bars stay out of sight";
    for (int row : {TrackTableSize - 2, TrackTableSize - 1, 0}) {
        SCOPED_TRACE(row);
        view->scrollTo(view->model()->index(row, 0));
        QRect seen = view->visualRect(view->model()->index(row, 0));
        QPoint top = view->viewport()->mapTo(frame, seen.topLeft());
        QPoint bottom = view->viewport()->mapTo(frame, seen.bottomLeft());
        EXPECT_GE(top.y(), 0);
        EXPECT_LT(bottom.y(), frame->height()) << "the row's last line is within the frame";
    }
}
