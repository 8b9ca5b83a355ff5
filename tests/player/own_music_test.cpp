// The player against a server of a person's own music, reached by address as on a home
// network (--server), with the account of the settings: search, play and save through the window.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../app/settings.h"
#include "../../download/download_figures.h"
#include "../../download/download_worker.h"
#include "../../platform/audio/audio.h"
#include "../../platform/gui/browser.h"
#include "../../platform/web/web.h"
#include "../../playback/player.h"
#include "../../server/accounts/accounts.h"
#include "../../ui/login.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../support/audio_test_support.h"
#include "../support/gui_fixture.h"
#include "../support/library_fixture.h"
#include "../support/music_folder.h"
#include "../support/test_files.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

LibraryUnderTest* under = nullptr;

class OwnMusicTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        under = new LibraryUnderTest;
        ASSERT_GT(under->port, 0);
        setenv("no_proxy", "*", 1);
        ASSERT_TRUE(EnterScratchWorkingDirectory());
        // As "muzyka --server 127.0.0.1:PORT" with the account in the settings file.
        ApplySettings({"", "127.0.0.1:" + std::to_string(under->port), "", ""},
                      {"", "", Cp1251FromUtf8(LibraryEmail), Cp1251FromUtf8(LibraryPassword)});
        EnsureProgramStarted(ServiceDomain);
        ASSERT_EQ(ServiceDomain, DefaultServerDomain);
        // The login goes on in the background; a search is answered once it has.
        ASSERT_TRUE(RunPassesUntil([] {
            for (const std::string& line : under->server->RequestLog())
                if (line.rfind("login." + std::string(DefaultServerDomain) + " /", 0) == 0) return true;
            return false;
        }, 5));
        RunPassesUntil([] { return false; }, 0.5);
    }
    static void Search(const QString& text) {
        qobject_cast<QLineEdit*>(WidgetForControl(SearchBox))->setText(text);
        ClickControl(SearchButton);
        while (!(LoopEventKind == EventControl && LoopEventControl == SearchButton)) RunLoopPass();
        LoopEventKind = EventOther;
    }
    // The lines the server logged after the first mark of them.
    static std::vector<std::string> LogSince(std::size_t mark) {
        std::vector<std::string> log = under->server->RequestLog();
        return {log.begin() + std::ptrdiff_t(std::min(mark, log.size())), log.end()};
    }
    static std::size_t Logins(const std::vector<std::string>& log) {
        return std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("login.", 0) == 0; });
    }
    // As "muzyka-server account passwd" does: every session of the account ends at once.
    static void SetPassword(const std::string& password) {
        AccountStore accounts((under->root / "state/accounts.sqlite").string());
        ASSERT_TRUE(accounts.ChangePassword(LibraryEmail, password));
    }
    static void DoubleClickRow(int row) {
        auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
        QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    static void Click(int control) { EXPECT_TRUE(ClickThrough(control)) << "the click on control " << control << " was not taken"; }
};

TEST_F(OwnMusicTest, ACyrillicSearchListsTheTrackWithTheSession) {
    Search(QString::fromUtf8("кино"));
    ASSERT_EQ(ListRowCount(ResultsList), 1);
    // The number, its spaces and the title, with no space of a match mark before the performer.
    EXPECT_EQ(Utf8FromCp1251(ListCellText(ResultsList, 0, 0)), "0      КИНО - Группа крови");
    EXPECT_EQ(ListCellText(ResultsList, 0, 1), "0:02");
    EXPECT_EQ(Utf8FromCp1251(TrackAlbums[0]), "Группа крови") << "the album, for the desktop's controls";
    EXPECT_EQ(TrackUrls[0].rfind("http://cs", 0), 0u);
    EXPECT_NE(TrackUrls[0].find(".muzyka.home.arpa/u1/audio/t"), std::string::npos) << TrackUrls[0];
    EXPECT_EQ(under->server->RequestLog().back(), "muzyka.home.arpa /gsearch.php session");
}

// A session the server no longer knows is made anew by one login, and the search or the stream
// that met the 403 goes again; the user sees nothing of it.
TEST_F(OwnMusicTest, AForgottenSessionIsLoggedInAgainAndTheRequestRepeated) {
    SetPassword(LibraryPassword);
    std::size_t mark = under->server->RequestLog().size();
    Search(QString::fromUtf8("кино"));
    ASSERT_EQ(ListRowCount(ResultsList), 1) << Utf8FromCp1251(ListNotice(ResultsList));
    std::vector<std::string> log = LogSince(mark);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "muzyka.home.arpa /gsearch.php no-session");
    EXPECT_EQ(Logins(log), 2u) << "the login and its welcome page";
    EXPECT_EQ(log[3], "muzyka.home.arpa /gsearch.php session");

    SetPassword(LibraryPassword);
    mark = under->server->RequestLog().size();
    DoubleClickRow(0);
    ASSERT_TRUE(RunPassesUntil([] { return StreamHandle != 0; }, 5));
    log = LogSince(mark);
    EXPECT_EQ(Logins(log), 2u);
    ASSERT_GE(log.size(), 4u);
    EXPECT_NE(log.front().find("/u1/audio/"), std::string::npos) << log.front();
    EXPECT_NE(log.front().find("no-session"), std::string::npos) << log.front();
    EXPECT_NE(log.back().find("/u1/audio/"), std::string::npos) << log.back();
    EXPECT_NE(log.back().find(" session"), std::string::npos) << log.back();
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
}

// A login the server refuses is said as such, in the list and on standard error; once the
// password is right again the next search logs in by itself.
TEST_F(OwnMusicTest, ARefusedLoginIsSaidInTheList) {
    const std::string wrongAccount = "Неверный e-mail или пароль";
    SetPassword("the owner changed it");
    Search(QString::fromUtf8("кино"));
    EXPECT_EQ(ListRowCount(ResultsList), 0);
    EXPECT_EQ(Utf8FromCp1251(ListNotice(ResultsList)), wrongAccount);

    // A login of its own (as at start-up) is told by the clock's timer in the empty list.
    SetListNotice(ResultsList, "");
    testing::internal::CaptureStderr();
    NavigateBrowserControl(LoginBrowser, BuildLoginAddress());
    bool told = RunPassesUntil([&] { return Utf8FromCp1251(ListNotice(ResultsList)) == wrongAccount; }, 5);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told);
    EXPECT_NE(messages.find("the login was refused: wrong e-mail or password"), std::string::npos) << messages;

    SetPassword(LibraryPassword);
    Search(QString::fromUtf8("кино"));
    EXPECT_EQ(ListRowCount(ResultsList), 1);
    EXPECT_EQ(LoginTrouble, "");
}

// Logins that come too fast are held back (429): the list and standard error say how long to
// wait, as the server said it; the account's next login that is let in clears it.
TEST_F(OwnMusicTest, ALoginHeldBackSaysHowLongToWait) {
    const std::string heldBack = "Слишком много попыток входа, подождите ";
    LoginEmail = Cp1251FromUtf8("nobody@home.example"); // no account: each try fails, and this address is held back
    testing::internal::CaptureStderr();
    long status = 0;
    for (int tries = 0; tries < 12 && status != 429; ++tries) {
        NavigateBrowserControl(LoginBrowser, BuildLoginAddress());
        status = WaitForBrowserPage(LoginBrowser, std::chrono::seconds(10));
    }
    ASSERT_EQ(status, 429);
    long wait = BrowserRetryAfter(LoginBrowser);
    EXPECT_GT(wait, 0) << "the server says when to try again";
    std::string expected = heldBack + std::to_string(wait) + " с";
    bool told = RunPassesUntil([&] { return Utf8FromCp1251(ListNotice(ResultsList)) == expected; }, 5);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(told) << Utf8FromCp1251(ListNotice(ResultsList));
    EXPECT_NE(messages.find("the login was held back: too many tries; try again in " + std::to_string(wait) + " s"), std::string::npos)
        << messages;

    LoginEmail = Cp1251FromUtf8(LibraryEmail); // the owner's address is never held back
    NavigateBrowserControl(LoginBrowser, BuildLoginAddress());
    EXPECT_TRUE(RunPassesUntil([] { return LoginTrouble.empty(); }, 10)) << Utf8FromCp1251(LoginTrouble);
}

// A password the settings file could not give (others could read it) is not tried: a 403 says why.
TEST_F(OwnMusicTest, APasswordLeftOutIsSaidInPlaceOfTheRefusal) {
    const std::string trouble = Cp1251FromUtf8("Файл настроек открыт для всех: chmod 600 /home/me/.config/muzyka/muzyka.conf");
    LoginTrouble = trouble;
    SetPassword(LibraryPassword);
    std::size_t mark = under->server->RequestLog().size();
    Search(QString::fromUtf8("кино"));
    EXPECT_EQ(ListRowCount(ResultsList), 0);
    EXPECT_EQ(ListNotice(ResultsList), trouble);
    EXPECT_EQ(Logins(LogSince(mark)), 0u);
    LoginTrouble.clear();
    Search(QString::fromUtf8("кино"));
    EXPECT_EQ(ListRowCount(ResultsList), 1);
}

// Tags that look like markup: the results page holds them escaped, never as markup, and the
// list shows them as they were written.
TEST_F(OwnMusicTest, TagsThatLookLikeMarkupAreEscapedInThePageAndShownAsWritten) {
    fs::path file = under->library / "markup.mp3";
    ASSERT_TRUE(WriteTaggedMp3(file.string(), ToneMp3(500, 1), {"<i>AC&DC</i>", "Rock & Roll <script>x</script>", "", 1}));
    ASSERT_TRUE(RunPassesUntil([] {
        Search(QString::fromUtf8("rock roll"));
        return ListRowCount(ResultsList) == 1;
    }, 5));
    EXPECT_EQ(ListCellText(ResultsList, 0, 0), "0      <i>AC&DC</i> - Rock & Roll <script>x</script>");
    const std::string page = (fs::current_path() / "markup-page.html").string();
    ASSERT_TRUE(URLDownloadToFileA("http://" + ServiceDomain + "/gsearch.php?section=audio&q=rock&name=1", page));
    const std::string body = FileContents(page);
    EXPECT_EQ(body.find("<script"), std::string::npos) << body;
    EXPECT_EQ(body.find("<i>"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos) << body;
    EXPECT_NE(body.find("AC&amp;DC"), std::string::npos) << body;
    fs::remove(page);
    fs::remove(file);
}

TEST_F(OwnMusicTest, ADoubleClickPlaysTheTrackAtItsPitch) {
    Search(QString::fromUtf8("björk"));
    ASSERT_EQ(ListRowCount(ResultsList), 1);
    ShutdownAudio(); // hear it in a capture
    fs::path capturePath = fs::temp_directory_path() / ("muzyka-own-" + std::to_string(::getpid()) + ".wav");
    ASSERT_TRUE(SelectAudioOutput("wav:" + capturePath.string()));
    InitialiseAudioOutput();
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(RunPassesUntil([] { return StreamHandle != 0 && BASS_ChannelGetPosition(StreamHandle, 0) > 44100 * 4; }, 5));
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
    ShutdownAudio();
    Capture capture = ReadWavFile(capturePath.string());
    fs::remove(capturePath);
    SelectAudioOutput("null");
    InitialiseAudioOutput();
    auto [first, last] = AudibleSpan(capture.left);
    ASSERT_GT(last, first + 22050);
    EXPECT_NEAR(ToneFrequency(&capture.left[first + 2000], 20000, capture.rate), BjorkTone, 2);
}

TEST_F(OwnMusicTest, RecAndSaveWriteTheFileByteForByte) {
    Search(QString::fromUtf8("группа крови"));
    ASSERT_EQ(ListRowCount(ResultsList), 1);
    CurrentTrack = 0;
    Click(DownloadButton);
    Click(SaveButton);
    ASSERT_TRUE(RunPassesUntil([] { return !DownloadWorkerRunning() && WindowTitle(DownloadWindow) == SavedTitle; }, 10))
        << Utf8FromCp1251(WindowTitle(DownloadWindow));
    fs::path saved = Utf8FromCp1251(DownloadFileNameRule(ListCellText(ResultsList, 0, 0) + ".mp3"));
    EXPECT_EQ(FileContents(saved), FileContents(under->kinoFile));
    CloseWindow(DownloadWindow);
}

// A FLAC put into the folder while the server runs: listed with its length, played, and saved
// as the MP3 the server makes of it.
TEST_F(OwnMusicTest, AFlacIsListedPlayedAndSavedAsAnMp3) {
    fs::path flac = under->library / "Город золотой.flac";
    std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=550:sample_rate=44100:duration=3.5 -ac 2 "
                          "-c:a flac -metadata artist=Аквариум -metadata 'title=Город золотой' '" + flac.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(RunPassesUntil([] {
        Search(QString::fromUtf8("аквариум"));
        return ListRowCount(ResultsList) == 1;
    }, 5));
    EXPECT_EQ(Utf8FromCp1251(ListCellText(ResultsList, 0, 0)), "0      Аквариум - Город золотой");
    EXPECT_EQ(ListCellText(ResultsList, 0, 1), "0:03");

    ShutdownAudio(); // hear it in a capture
    fs::path capturePath = fs::temp_directory_path() / ("muzyka-own-flac-" + std::to_string(::getpid()) + ".wav");
    ASSERT_TRUE(SelectAudioOutput("wav:" + capturePath.string()));
    InitialiseAudioOutput();
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    // The clock runs to the end. The advance is held once the track plays, so that the ended
    // stream is still there to be read at its very end, however long a loop pass takes.
    static bool started;
    started = false;
    ASSERT_TRUE(RunPassesUntil([] {
        if (BASS_ChannelIsActive(StreamHandle) == AudioStopped) return started;
        started = true;
        AutoAdvance = 0;
        return false;
    }, 8));
    double clock = BASS_ChannelBytes2Seconds(StreamHandle, BASS_ChannelGetPosition(StreamHandle, 0));
    AutoAdvance = 1;
    EXPECT_NEAR(clock, 3.5, 0.1) << "the clock's last reading";
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
    ShutdownAudio();
    Capture capture = ReadWavFile(capturePath.string());
    fs::remove(capturePath);
    SelectAudioOutput("null");
    InitialiseAudioOutput();
    auto [first, last] = AudibleSpan(capture.left);
    EXPECT_NEAR((last - first) / 44100.0, 3.5, 0.02);
    EXPECT_NEAR(ToneFrequency(&capture.left[first + 2000], 40000, capture.rate), 550, 2);

    CurrentTrack = 0;
    Click(DownloadButton);
    Click(SaveButton);
    ASSERT_TRUE(RunPassesUntil([] { return !DownloadWorkerRunning() && WindowTitle(DownloadWindow) == SavedTitle; }, 10))
        << Utf8FromCp1251(WindowTitle(DownloadWindow));
    fs::path saved = Utf8FromCp1251(DownloadFileNameRule(ListCellText(ResultsList, 0, 0) + ".mp3"));
    std::string mp3 = FileContents(saved);
    ASSERT_GT(mp3.size(), 4000u);
    // The tags first (ID3v2.4: the FLAC's performer and title in UTF-8), then the MP3's frames.
    ASSERT_EQ(mp3.substr(0, 4), std::string("ID3\x04", 4)) << "the saved track carries its tags";
    std::size_t tagBytes = 10 + (std::size_t(mp3[6]) << 21 | std::size_t(mp3[7]) << 14 | std::size_t(mp3[8]) << 7 | std::size_t(mp3[9]));
    EXPECT_NE(mp3.substr(0, tagBytes).find("TPE1"), std::string::npos);
    EXPECT_NE(mp3.substr(0, tagBytes).find("\x03\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xD0\xB7\xD0\xBE\xD0\xBB\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB9"), std::string::npos)
        << "the title, in UTF-8";
    EXPECT_EQ(mp3.substr(tagBytes, 2), "\xFF\xFB") << "an MP3 right after the tag";
    EXPECT_NE(mp3.find("Info"), std::string::npos) << "with its length told";
    CloseWindow(DownloadWindow);
    fs::remove(flac);
}

} // namespace
