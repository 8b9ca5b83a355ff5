// The DownloadWindow and the worker on real windows against the local service: the window's
// controls, the figures, the saved file, the busy message, the failures that keep an existing
// file, and closing either window mid-download.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../download/download_figures.h"
#include "../../download/download_worker.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../search/search.h"
#include "../support/demo_listing.h"
#include "../support/gui_fixture.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/test_files.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

DemoService* service = nullptr;
const std::string BusyText = "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 \xE7\xE0\xED\xFF\xF2\xE0!";

// A body of count bytes that a download takes for a track: MPEG audio frames first, then
// bytes made up from the seed.
std::string Bytes(std::size_t count, unsigned seed) {
    static const std::string frames = EncodeMp3(SineSamples(440, 0.5, 0.2, 44100, 2), 44100, 2, 128);
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = char((i * 2654435761u + seed) >> 13);
    bytes.replace(0, std::min(count, frames.size()), frames, 0, std::min(count, frames.size()));
    return bytes;
}

class DownloadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(service = StartProgramAgainstDemoService());
        // The probe takes the environment's proxy settings: the local service is never behind one.
        setenv("no_proxy", "*", 1);
        ASSERT_TRUE(EnterScratchWorkingDirectory()); // files land in the working directory
    }
    void TearDown() override {
        StopDownloadWorker();
        CloseWindow(DownloadWindow);
        // Each test starts from an empty working directory, also when all run in one process.
        for (const fs::directory_entry& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    }
    // Lists the five demo tracks, the first ones served with these bytes, and picks a row.
    static void ListTracks(const std::vector<std::string>& files, Behaviour behaviour = Behaviour::Normal) {
        ASSERT_EQ(ListDemoTracksServing(*service, files), 5);
        std::vector<const DemoTrack*> tracks = MatchDemoTracks("Depeche Mode Remix");
        if (behaviour != Behaviour::Normal)
            service->ServeAudioFile(tracks[0]->file, files.empty() ? std::string() : files[0], behaviour);
        CurrentTrack = 0;
    }
    // The title of row i and ".mp3": the file a download of that row makes.
    static fs::path RowFile(int row) { return Utf8FromCp1251(DownloadFileNameRule(ListCellText(ResultsList, row, 0) + ".mp3")); }
    static void Click(int control) { EXPECT_TRUE(ClickThrough(control)) << "the click on control " << control << " was not taken"; }
    static bool WaitForTheEnd(double seconds = 10) {
        return RunPassesUntil([] {
            return !DownloadWorkerRunning() && WindowTitle(DownloadWindow).rfind("\xD4\xE0\xE9\xEB ", 0) == 0;
        }, seconds);
    }
    // Answers the next message box, keeping its text.
    static void AnswerTheNextMessageBox(std::string* text) {
        QTimer::singleShot(100, [text] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *text = box->windowTitle().isEmpty() ? ProgramText(box->text()) : "titled";
                box->accept();
            }
        });
    }
};

TEST_F(DownloadTest, WindowShowsTheCurrentRowsAddressAndTitleInItsControls) {
    ListTracks({Bytes(1000, 1)});
    CurrentTrack = 1;
    Click(DownloadButton);
    ASSERT_TRUE(WindowExists(DownloadWindow));
    QWidget* window = WidgetForWindow(DownloadWindow);
    EXPECT_EQ(window->size(), QSize(370, 130));
    EXPECT_EQ(WindowTitle(DownloadWindow), ListCellText(ResultsList, 1, 0));
    struct Expected {
        int control;
        QRect geometry;
        std::string text;
    } controls[] = {
        {AddressBox, {15, 15, 340, 20}, TrackUrls[1]},
        {DownloadProgress, {15, 40, 340, 20}, ""},
        {SizeLabel, {15, 70, 250, 17}, "\xD0\xE0\xE7\xEC\xE5\xF0 \xF4\xE0\xE9\xEB\xE0 : "},
        {ReceivedLabel, {15, 90, 250, 17}, "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE \xE1\xE0\xE9\xF2 : "},
        {DownloadFrame, {5, 0, 360, 120}, ""},
        {SaveButton, {280, 80, 70, 20}, "\xD1\xEA\xE0\xF7\xE0\xF2\xFC"},
    };
    for (const Expected& e : controls) {
        SCOPED_TRACE(e.control);
        ASSERT_TRUE(WidgetForControl(e.control));
        EXPECT_EQ(WidgetForControl(e.control)->parentWidget(), window);
        EXPECT_EQ(WidgetForControl(e.control)->geometry(), e.geometry);
        if (e.control != DownloadProgress) {
            EXPECT_EQ(ControlText(e.control), e.text);
        }
    }
    EXPECT_EQ(ProgressMaximum(DownloadProgress), 100);
    EXPECT_EQ(ProgressPosition(DownloadProgress), 0);

    // A second click gives a fresh window for the row current then; outside the table or the
    // list (an address a longer search left in the table), nothing is read.
    TrackUrls[7] = TrackUrls[0];
    for (int outside : {500, 7}) {
        CurrentTrack = outside;
        Click(DownloadButton);
        EXPECT_EQ(ControlText(AddressBox), "") << outside;
        EXPECT_EQ(WindowTitle(DownloadWindow), "") << outside;
    }
    // An empty address starts nothing and names no file after no row.
    Click(SaveButton);
    EXPECT_FALSE(DownloadWorkerRunning());
    EXPECT_EQ(WindowTitle(DownloadWindow), NotSaved + "\xED\xE5\xF2 \xE0\xE4\xF0\xE5\xF1\xE0");
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST_F(DownloadTest, FiveMillionBytesWithTheirLengthAreSavedWithTheFiguresOfTheirSize) {
    std::string body = Bytes(5000000, 7);
    ListTracks({body});
    ASSERT_TRUE(RunPassesUntil([] {
        for (const std::string& line : service->RequestLog())
            if (line.rfind("login.demo.localhost / session", 0) == 0) return true;
        return false;
    }, 5)) << "the login's cookie is in the store";
    std::size_t logged = service->RequestLog().size();
    Click(DownloadButton);
    Click(SaveButton);
    ASSERT_TRUE(WaitForTheEnd());
    // The download's GET, then the probe's; both with the session's cookie from the shared store.
    std::vector<std::string> log = service->RequestLog();
    ASSERT_EQ(log.size(), logged + 2);
    for (std::size_t i = logged; i < log.size(); ++i) {
        EXPECT_NE(log[i].find("/audio/"), std::string::npos);
        EXPECT_NE(log[i].find(" session"), std::string::npos);
    }
    EXPECT_EQ(DownloadThread, 1) << "workers are numbered from 1";
    EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
    EXPECT_EQ(ControlText(SizeLabel), "\xD0\xE0\xE7\xEC\xE5\xF0 \xF4\xE0\xE9\xEB\xE0 :  4.768372    \xCC\xE1\xE0\xE9\xF2");
    EXPECT_EQ(ControlText(ReceivedLabel), "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE \xE1\xE0\xE9\xF2 :  4.768372    \xCC\xE1\xE0\xE9\xF2");
    EXPECT_EQ(ProgressMaximum(DownloadProgress), 5000000);
    EXPECT_EQ(ProgressPosition(DownloadProgress), 0) << "back at 0 at the end";
    EXPECT_EQ(RowFile(0).string(), "Depeche  Mode - Enjoy The Silence ( Remix).mp3");
    std::string saved = FileContents(RowFile(0));
    std::size_t differs = std::mismatch(saved.begin(), saved.end(), body.begin(), body.end()).first - saved.begin();
    EXPECT_TRUE(saved == body) << saved.size() << " bytes, the first out of place at " << differs;
    EXPECT_FALSE(fs::exists(RowFile(0).string() + ".part"));
}

TEST_F(DownloadTest, BodiesWithoutALengthShortLongOrCompressedAreSavedWhole) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::size_t bytes;
        std::int64_t size; // as the probe finds it
    } cases[] = {
        {"no Content-Length", Behaviour::NoContentLength, 300000, 0},
        {"shorter than one block", Behaviour::Normal, 1000, 1000},
        {"longer than its Size", Behaviour::HalfAfterFirst, 200000, 100000},
        {"longer than its Content-Length", Behaviour::LongerThanLength, 200000, 200000}, // what follows is no body
        {"gzip sent unasked", Behaviour::GzipUnasked, 300000, -1},                        // -1: the compressed length
        {"broken off half-way, the rest asked for", Behaviour::CutUnlessRanged, 400000, 400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = Bytes(c.bytes, 3);
        std::int64_t size = c.size >= 0 ? c.size : std::int64_t(Gzip(body).size());
        ListTracks({c.bytes ? body : std::string("x")}, c.behaviour);
        Click(DownloadButton);
        Click(SaveButton);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
        EXPECT_EQ(ControlText(SizeLabel), SizeLabelText(size));
        // No block at all leaves the label as the window made it.
        EXPECT_EQ(ControlText(ReceivedLabel), c.bytes ? ReceivedLabelText(std::int64_t(c.bytes))
                                                       : "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE \xE1\xE0\xE9\xF2 : ");
        EXPECT_EQ(ProgressMaximum(DownloadProgress), size);
        EXPECT_EQ(ProgressPosition(DownloadProgress), 0);
        ASSERT_TRUE(fs::exists(RowFile(0)));
        EXPECT_TRUE(FileContents(RowFile(0)) == body) << fs::file_size(RowFile(0));
        fs::remove(RowFile(0));
    }
}

TEST_F(DownloadTest, AFinishedDownloadWhoseWindowIsStillOpenIsNotBusy) {
    std::string first = Bytes(200000, 1), second = Bytes(300000, 2);
    ListTracks({first, second});
    Click(DownloadButton);
    Click(SaveButton);
    ASSERT_TRUE(WaitForTheEnd());
    ASSERT_TRUE(WindowExists(DownloadWindow));
    std::string message;
    AnswerTheNextMessageBox(&message);
    CurrentTrack = 1;
    Click(DownloadButton); // Rec again, the finished download's window still open
    Click(SaveButton);
    ASSERT_TRUE(WaitForTheEnd());
    RunPassesUntil([] { return false; }, 0.3);
    EXPECT_EQ(message, "") << "only a running download is busy";
    EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
    EXPECT_TRUE(FileContents(RowFile(1)) == second);
}

TEST_F(DownloadTest, ASecondClickOrADoubleClickWhileAWorkerRunsShowsTheBusyMessage) {
    std::string body = Bytes(3000000, 5);
    ListTracks({body}, Behaviour::Slowly);
    Click(DownloadButton);
    Click(SaveButton);
    ASSERT_TRUE(DownloadWorkerRunning());
    std::string message;
    AnswerTheNextMessageBox(&message);
    Click(SaveButton);
    EXPECT_EQ(message, BusyText);
    EXPECT_TRUE(DownloadWorkerRunning()) << "the download goes on";
    ASSERT_TRUE(WaitForTheEnd(20));
    EXPECT_TRUE(FileContents(RowFile(0)) == body);

    // A double-click: two clicks, the second of which finds the first one's worker at work.
    fs::remove(RowFile(0));
    message.clear();
    AnswerTheNextMessageBox(&message);
    // As the system reports it: a click, then the second press as a double-click, and its release.
    QTest::mouseClick(WidgetForControl(SaveButton), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseDClick(WidgetForControl(SaveButton), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(WidgetForControl(SaveButton), Qt::LeftButton, {}, QPoint(3, 3));
    RunPassesUntil([&] { return !message.empty(); }, 3);
    EXPECT_EQ(message, BusyText);
    ASSERT_TRUE(WaitForTheEnd(20));
    EXPECT_TRUE(FileContents(RowFile(0)) == body);
}

TEST_F(DownloadTest, TheFileIsNamedAfterTheTrackWhoseAddressTheBoxHolds) {
    std::string first = Bytes(50000, 1), second = Bytes(60000, 2);
    ListTracks({first, second});
    // Rec on row 0; the player moves on to row 1 before Скачать: row 0's bytes, row 0's name.
    Click(DownloadButton);
    CurrentTrack = 1;
    Click(SaveButton);
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_TRUE(FileContents(RowFile(0)) == first);
    EXPECT_FALSE(fs::exists(RowFile(1)));
    fs::remove(RowFile(0));

    // The box given row 1's address by hand, the player at row 2: row 1's bytes, row 1's name.
    CurrentTrack = 0;
    Click(DownloadButton);
    qobject_cast<QLineEdit*>(WidgetForControl(AddressBox))->setText(ScreenText(TrackUrls[1]));
    CurrentTrack = 2;
    Click(SaveButton);
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_TRUE(FileContents(RowFile(1)) == second);
    EXPECT_FALSE(fs::exists(RowFile(2)));
    EXPECT_FALSE(fs::exists(RowFile(0)));
}

TEST_F(DownloadTest, EveryFailureSaysWhyAndLeavesAnExistingFileOfTheNameAlone) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::string files;  // "" for a missing file
        std::string address; // instead of the row's, when set
        bool diskFull;
        std::string reason;
    } cases[] = {
        {"404", Behaviour::Normal, "", "", false, "\xF1\xE5\xF0\xE2\xE5\xF0 \xEE\xF2\xE2\xE5\xF2\xE8\xEB 404"},
        {"cut", Behaviour::ShorterThanLength, Bytes(400000, 9), "", false, "\xEF\xE5\xF0\xE5\xE4\xE0\xF7\xE0 \xEF\xF0\xE5\xF0\xE2\xE0\xED\xE0"},
        {"reset on arrival", Behaviour::Refuse, Bytes(1000, 9), "", false, "\xED\xE5\xF2 \xF1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xFF"},
        {"500 with a page", Behaviour::ServerError, Bytes(1000, 9), "", false, "\xF1\xE5\xF0\xE2\xE5\xF0 \xEE\xF2\xE2\xE5\xF2\xE8\xEB 500"},
        {"redirect loop", Behaviour::RedirectLoop, Bytes(1000, 9), "", false, "\xF1\xE5\xF0\xE2\xE5\xF0 \xEE\xF2\xE2\xE5\xF2\xE8\xEB 302"},
        {"redirect to ftp", Behaviour::RedirectToFtp, Bytes(1000, 9), "", false, "\xF1\xE5\xF0\xE2\xE5\xF0 \xEE\xF2\xE2\xE5\xF2\xE8\xEB 302"},
        {"refused", Behaviour::Normal, Bytes(1000, 9), "http://127.0.0.1:9/x.mp3", false, "\xED\xE5\xF2 \xF1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xFF"},
        {"no such host", Behaviour::Normal, Bytes(1000, 9), "http://no-such-host.invalid/x.mp3", false, "\xED\xE5\xF2 \xF1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xFF"},
        {"disk full", Behaviour::Normal, Bytes(100000, 9), "", true, "\xED\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xE7\xE0\xEF\xE8\xF1\xE0\xF2\xFC \xF4\xE0\xE9\xEB"},
        // 2xx answers that hold no track: "это не звук"
        {"garbage", Behaviour::Garbage, Bytes(300000, 9), "", false, "\xFD\xF2\xEE \xED\xE5 \xE7\xE2\xF3\xEA"},
        {"empty", Behaviour::EmptyBody, "", "", false, "\xFD\xF2\xEE \xED\xE5 \xE7\xE2\xF3\xEA"},
        {"a portal's page", Behaviour::Normal, "<html><body>Welcome to the hotel's network</body></html>\n", "", false,
         "\xFD\xF2\xEE \xED\xE5 \xE7\xE2\xF3\xEA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListTracks({c.files}, c.behaviour);
        std::ofstream(RowFile(0), std::ios::binary) << "an earlier download";
        fs::path part = RowFile(0).string() + ".part";
        fs::remove(part);
        if (c.diskFull) fs::create_symlink("/dev/full", part);
        Click(DownloadButton);
        if (!c.address.empty()) qobject_cast<QLineEdit*>(WidgetForControl(AddressBox))->setText(QString::fromStdString(c.address));
        Click(SaveButton);
        // A body that comes short is asked for again, for 30 s after its last byte.
        ASSERT_TRUE(WaitForTheEnd(c.behaviour == Behaviour::ShorterThanLength ? 50 : 15));
        EXPECT_EQ(WindowTitle(DownloadWindow), NotSaved + c.reason);
        EXPECT_EQ(ProgressPosition(DownloadProgress), 0);
        EXPECT_EQ(FileContents(RowFile(0)), "an earlier download");
        EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << "nothing half-done is left, and a full disk is freed";
        fs::remove(part);
    }
}

TEST_F(DownloadTest, ADiskThatFillsIsFreedAndTheNextDownloadSucceeds) {
    // The process may write files of 1 MB at most: past that a write fails as on a full disk.
    rlimit limit{}, before{};
    getrlimit(RLIMIT_FSIZE, &before);
    limit = before;
    limit.rlim_cur = 1 << 20;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string big = Bytes(3000000, 3), small = Bytes(300000, 4);
    ListTracks({big, small});
    Click(DownloadButton);
    Click(SaveButton);
    bool ended = WaitForTheEnd();
    std::string title = WindowTitle(DownloadWindow);
    CurrentTrack = 1;
    Click(DownloadButton);
    Click(SaveButton);
    bool secondEnded = WaitForTheEnd();
    setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_TRUE(ended && secondEnded);
    EXPECT_EQ(title, NotSaved + "\xED\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xE7\xE0\xEF\xE8\xF1\xE0\xF2\xFC \xF4\xE0\xE9\xEB");
    EXPECT_FALSE(fs::exists(RowFile(0).string() + ".part"));
    EXPECT_FALSE(fs::exists(RowFile(0)));
    EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
    EXPECT_TRUE(FileContents(RowFile(1)) == small);
}

TEST_F(DownloadTest, ANulByteInATitleLineLeavesNoRowWithoutAFileOfItsOwn) {
    // The line ends at the zero byte, so that track gives no title and the rows after it show
    // the next one's, the last none at all.
    std::vector<std::string> bodies;
    for (unsigned seed = 0; seed < 5; ++seed) bodies.push_back(Bytes(10000 + seed, seed));
    ListTracks(bodies);
    std::string page = DemoResultsPage("Depeche Mode Remix", true);
    std::size_t title = page.find("Enjoy");
    ASSERT_NE(title, std::string::npos);
    page.insert(title, 1, '\0');
    fs::path pagePath = fs::current_path() / "page.txt";
    std::ofstream(pagePath, std::ios::binary) << page;
    for (int i = 0; i < TrackTableSize; ++i) TrackTitles[i].clear();
    DeleteAllListRows(ResultsList);
    ASSERT_TRUE(ParseResultsPage(pagePath.string()));
    fs::remove(pagePath);
    ASSERT_EQ(ListRowCount(ResultsList), 5);
    for (int row = 0; row < 5; ++row) {
        CurrentTrack = row;
        Click(DownloadButton);
        Click(SaveButton);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
    }
    std::set<std::string> contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::current_path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "no hidden file";
        contents.insert(FileContents(entry.path()));
    }
    EXPECT_EQ(contents.size(), 5u) << "each row's track in a file of its own";
}

TEST_F(DownloadTest, DifferentTracksOfOneTitleNeverTakeEachOthersFileAndAnUntitledRowHasItsNumber) {
    std::string first = Bytes(20000, 1), second = Bytes(30000, 2), third = Bytes(40000, 3);
    ListTracks({first, second, third});
    DeleteAllListRows(ResultsList);
    AppendListRow(ResultsList, "0      Intro\n1:00");
    AppendListRow(ResultsList, "1      Intro\n1:00");
    AppendListRow(ResultsList, "2      \n1:00"); // a row whose title line held nothing
    for (int row : {0, 1, 0, 2}) {
        CurrentTrack = row;
        Click(DownloadButton);
        Click(SaveButton);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
    }
    EXPECT_TRUE(FileContents("Intro.mp3") == first) << "asked for again: the same track's file";
    EXPECT_TRUE(FileContents("Intro (2).mp3") == second);
    EXPECT_TRUE(FileContents("2.mp3") == third);
    EXPECT_FALSE(fs::exists("Intro (3).mp3"));
    EXPECT_FALSE(fs::exists(".mp3"));
}

TEST_F(DownloadTest, TitlesWithASlashOrOfThreeHundredCharactersStayInTheWorkingDirectory) {
    std::string body = Bytes(20000, 4);
    ListTracks({body});
    for (std::string title : {std::string("AC/DC - Back In Black"), std::string(300, '\xDF')}) {
        DeleteAllListRows(ResultsList);
        AppendListRow(ResultsList, "0      " + title + "\n4:15");
        Click(DownloadButton);
        Click(SaveButton);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
        std::vector<fs::path> saved;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::current_path())) saved.push_back(entry.path());
        ASSERT_EQ(saved.size(), 1u) << "one file, here";
        EXPECT_TRUE(FileContents(saved[0]) == body);
        EXPECT_EQ(saved[0].extension(), ".mp3");
        fs::remove(saved[0]);
    }
    EXPECT_FALSE(fs::exists("AC"));
}

TEST_F(DownloadTest, ClosingTheDownloadWindowStopsEveryTransferAtOnceAndLeavesNothingHalfDone) {
    // A slow server; one that holds the connection after a third of the body; one that sends
    // the headers and then nothing.
    for (Behaviour behaviour : {Behaviour::Slowly, Behaviour::StallAfterThird, Behaviour::StallBeforeBody}) {
        SCOPED_TRACE(BehaviourName(behaviour));
        std::string body = Bytes(4000000, 6);
        ListTracks({body}, behaviour);
        Click(DownloadButton);
        Click(SaveButton);
        fs::path part = RowFile(0).string() + ".part";
        ASSERT_TRUE(RunPassesUntil([&] {
            return fs::exists(part) && (behaviour == Behaviour::StallBeforeBody || fs::file_size(part) >= 200000);
        }, 10));
        RunPassesUntil([] { return false; }, 0.3); // the probe is waiting too
        ASSERT_TRUE(DownloadWorkerRunning());
        WidgetForWindow(DownloadWindow)->close(); // the close box
        Clock::time_point asked = Clock::now();
        RunPassesUntil([] { return !WindowExists(DownloadWindow); }, 5);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 1.0);
        EXPECT_FALSE(WindowExists(DownloadWindow));
        EXPECT_FALSE(DownloadWorkerRunning());
        EXPECT_TRUE(WindowExists(MainWindow));
        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(RowFile(0)));
    }
}

TEST_F(DownloadTest, ClosingTheMainWindowMidDownloadEndsTheProcessWithCodeZeroWithinASecond) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (Behaviour behaviour : {Behaviour::Slowly, Behaviour::StallAfterThird})
    EXPECT_EXIT(
        {
            ListTracks({Bytes(4000000, 8)}, behaviour);
            Click(DownloadButton);
            Click(SaveButton);
            RunPassesUntil([] { return false; }, 0.3);
            if (!DownloadWorkerRunning()) std::exit(2);
            WidgetForWindow(MainWindow)->close();
            Clock::time_point asked = Clock::now();
            while (RunLoopPass() == PassContinue) {
            }
            RunReleaseOrder();
            std::exit(std::chrono::duration<double>(Clock::now() - asked).count() < 1.0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
