// Login and search through the window, against the demo service on loopback.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../server/demo/demo_service.h"
#include "../support/gui_fixture.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Shared by every test of the suite: SetUpTestSuite creates it once, so whatever one test leaves
// in it, such as a misbehaviour or a stopped service, is what the later tests run against.
DemoService* service = nullptr;
// The host and port the program talks to. With port 8080 it is "demo.localhost:8080", and the
// first test builds its expected track addresses from it.
std::string domain;

class SearchEndToEndTest : public ::testing::Test {
  protected:
    // Runs once before the suite's tests. It starts the service, points the program at it, and
    // waits for the login to reach the service.
    static void SetUpTestSuite() {
        service = new DemoService("demo.localhost");
        int port = service->Start();
        // ASSERT in a void function returns from it at once, so a service that did not start
        // leaves the domain unset and the program unstarted.
        ASSERT_GT(port, 0);
        domain = "demo.localhost:" + std::to_string(port);
        EnsureProgramStarted(domain);
        // The login goes on in the background; the loop's messages keep flowing meanwhile.
        for (int waited = 0; waited < 5000 && !LoggedIn(); waited += 10) {
            // Without dispatching, the background login could not finish. The loop gives up after
            // about 500 rounds of 10 ms, roughly 5 seconds, and then the first test's ASSERT on
            // LoggedIn reports the timeout.
            DispatchPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static bool LoggedIn() {
        // rfind with position 0 is a starts-with test. The login counts as done only once a
        // request to the login host arrives carrying the session.
        for (const std::string& line : service->RequestLog())
            if (line.rfind("login.demo.localhost / session", 0) == 0) return true;
        return false;
    }
    // Types the text and clicks the search button; the search runs inside the click's pass.
    static void Search(const QString& text) {
        qobject_cast<QLineEdit*>(WidgetForControl(SearchBox))->setText(text);
        ClickControl(SearchButton);
        while (!(LoopEventKind == EventControl && LoopEventControl == SearchButton)) RunLoopPass();
        // Clears the stale click. Otherwise the next Search would find the old event still set and
        // return before its own click had been handled.
        LoopEventKind = EventOther;
    }
};

TEST_F(SearchEndToEndTest, LoginThenSearchListsCleanedTitlesWithTheSession) {
    // The suite setup only waited; it is here that a login which never arrived fails.
    ASSERT_TRUE(LoggedIn());
    std::vector<std::string> log = service->RequestLog();
    EXPECT_EQ(log.front(), "login.demo.localhost / (login, password not shown) no-session");
    // Exactly two requests, so any extra request made during startup would show up here.
    EXPECT_EQ(log.size(), 2u) << "the login and its redirect; the blank browser asks for nothing";
    // The password must not appear in any logged line, not only in the first one.
    for (const std::string& line : log) EXPECT_EQ(line.find(LoginPassword), std::string::npos) << line;

    Search("Depeche Mode Remix");
    std::vector<const DemoTrack*> expected = MatchDemoTracks("Depeche Mode Remix");
    // The service's own matching gives the count, so a wrong row count below points at the program
    // rather than the data.
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_EQ(ListRowCount(ResultsList), 5);
    // The doubled spaces are expected: the cleaning puts a space where each match marker stood and
    // neither merges nor trims them.
    EXPECT_EQ(ListCellText(ResultsList, 0, 0), "0       Depeche  Mode - Enjoy The Silence ( Remix)");
    EXPECT_EQ(ListCellText(ResultsList, 0, 1), "1:35"); // the length of the music it plays
    EXPECT_EQ(TrackUrls[0], "http://cs" + std::to_string(expected[0]->server) + "." + domain + "/u" +
                                std::to_string(expected[0]->user) + "/audio/" + expected[0]->file + ".mp3");
    // The search request is the last one made, and it carries the session obtained at login.
    EXPECT_EQ(service->RequestLog().back(), "demo.localhost /gsearch.php session");
}

TEST_F(SearchEndToEndTest, TheSearchTextArrivesWholeWithCyrillicAndSigns) {
    // The cell text comes back in Windows-1251, so it is converted to UTF-8 before it is compared.
    Search(QString::fromUtf8("Кино"));
    ASSERT_EQ(ListRowCount(ResultsList), 9);
    EXPECT_EQ(Utf8FromCp1251(ListCellText(ResultsList, 0, 0)), "0       Кино - Группа крови");
    // The apostrophe checks that signs in the query survive encoding and still match.
    Search("Don't Go");
    ASSERT_EQ(ListRowCount(ResultsList), 3);
    EXPECT_EQ(ListCellText(ResultsList, 0, 0), "0      Yazoo -  Don't  Go");
}

TEST_F(SearchEndToEndTest, ALargeResultFillsTheTableAndNoMore) {
    // "e" matches more tracks than the table can hold.
    Search("e");
    EXPECT_GT(MatchDemoTracks("e").size(), 112u);
    EXPECT_EQ(ListRowCount(ResultsList), TrackTableSize);
    // The last row that fits, 111, starts with its own padded index, which shows the rows end
    // exactly at the table's size.
    EXPECT_EQ(ListCellText(ResultsList, 111, 0).rfind("111    ", 0), 0u);
}

TEST_F(SearchEndToEndTest, AnEmptyListSaysWhyItIsEmpty) {
    struct Case {
        const char* query;
        Behaviour behaviour;
        const char* shown; // in the empty list's middle
        const char* said;  // on standard error
    } cases[] = {
        {"no such track anywhere", Behaviour::Normal, "Ничего не найдено", ""},
        {"Depeche", Behaviour::ServerError, "Сервер ответил 500", "muzyka: the search: the server answered 500\n"},
        {"Depeche", Behaviour::NotFound, "Сервер ответил 404", "muzyka: the search: the server answered 404\n"},
        {"Depeche", Behaviour::ResetMidBody, "Связь прервалась", "muzyka: the search: the transfer broke\n"},
        {"Depeche", Behaviour::Normal, "", ""}, // rows: nothing to say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Only the search path misbehaves, so the login and session are untouched. The service is
        // set back to Normal straight after the search, before any check can fail, so the next
        // case starts clean.
        service->Misbehave("/gsearch.php", c.behaviour);
        testing::internal::CaptureStderr();
        Search(c.query);
        std::string said = testing::internal::GetCapturedStderr();
        service->Misbehave("/gsearch.php", Behaviour::Normal);
        EXPECT_EQ(Utf8FromCp1251(ListNotice(ResultsList)), c.shown);
        EXPECT_EQ(said, c.said);
        // A non-empty notice comes with no rows, and an empty notice comes with rows, as in the
        // last case.
        EXPECT_EQ(ListRowCount(ResultsList) > 0, !*c.shown) << "the text is painted by the list, never a row";
    }
}

TEST_F(SearchEndToEndTest, AFailedFetchAfterAGoodOneLeavesTheListEmpty) {
    Search("Depeche Mode Remix");
    ASSERT_EQ(ListRowCount(ResultsList), 5);
    std::string firstUrl = TrackUrls[0];
    // With the service stopped, the second search cannot connect at all.
    service->Stop();
    testing::internal::CaptureStderr();
    Search("Depeche Mode Remix");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ListRowCount(ResultsList), 0);
    // The table of addresses keeps the first search's entry even though the list shows no rows.
    EXPECT_EQ(TrackUrls[0], firstUrl);
    EXPECT_EQ(Utf8FromCp1251(ListNotice(ResultsList)), "Нет связи с сервером");
    EXPECT_EQ(said, "muzyka: the search: no connection to the server\n");
}


TEST_F(SearchEndToEndTest, AMisbehavingSearchHostListsNothingOrWhatArrived) {
    // "Кино" has nine rows. A fetch that fails lists nothing; a page that arrives, however it
    // was sent, lists what it holds.
    struct Case {
        Behaviour behaviour;
        int fewestRows, mostRows;
    } cases[] = {
        {Behaviour::Refuse, 0, 0},           {Behaviour::NotFound, 0, 0},         {Behaviour::ServerError, 0, 0},
        {Behaviour::RedirectLoop, 0, 0},     {Behaviour::RedirectToFtp, 0, 0},    {Behaviour::ResetMidBody, 0, 0},
        {Behaviour::ShorterThanLength, 0, 0}, {Behaviour::Garbage, 0, 0},         {Behaviour::EmptyBody, 0, 0},
        {Behaviour::Truncated, 1, 8},        {Behaviour::LongerThanLength, 9, 9}, {Behaviour::GzipUnasked, 9, 9},
        {Behaviour::NoContentLength, 9, 9},  {Behaviour::PauseMidBody, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.behaviour));
        // Fills the list first, so that a failed search which left the old rows behind would be
        // caught by the upper bound.
        Search("Depeche Mode Remix"); // rows that a failed search must not leave behind
        service->Misbehave("/gsearch.php", c.behaviour);
        Search(QString::fromUtf8("Кино"));
        service->Misbehave("/gsearch.php", Behaviour::Normal);
        // Truncated allows 1 to 8 of the 9 rows, because however much of the page arrived is
        // listed.
        EXPECT_GE(ListRowCount(ResultsList), c.fewestRows);
        EXPECT_LE(ListRowCount(ResultsList), c.mostRows);
    }
}

} // namespace

