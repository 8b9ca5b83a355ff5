// The server over a music folder of its own, through HTTP on loopback: the index and its
// search, the accounts and sessions, what the streams send and what they refuse, and the
// changes made to the folder while the server runs.
#include "../../server/text/tag_encodings.h"
#include "../../server/text/text_forms.h"
#include "../support/library_fixture.h"
#include "../support/music_folder.h"
#include "../support/test_files.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
// Requests pick what answers them by the Host header built from this name: "login." before it for
// logins, "cs1." before it for streams, the name alone for search pages. The login cookie is
// expected to carry it as its Domain.
const std::string Domain = "muzyka.home.arpa";

// Every TEST_F of this suite shares one library, server and login, made once for the suite. Tests
// that change the music folder put it back, and a test that restarts the server logs in again and
// replaces the static session, which the tests after it go on using.
class LibraryServerTest : public ::testing::Test {
  protected:
    // Made in SetUpTestSuite and deleted in TearDownTestSuite; null outside the suite's run.
    static inline LibraryUnderTest* under = nullptr;
    static inline std::string session; // the cookie of a good login

    // The login here is made once, so each test starts with a session that is already good unless
    // a restart has replaced it.
    static void SetUpTestSuite() {
        under = new LibraryUnderTest;
        ASSERT_GT(under->port, 0);
        session = Login(LibraryEmail, LibraryPassword);
        ASSERT_FALSE(session.empty());
    }
    static void TearDownTestSuite() {
        delete under;
        under = nullptr;
    }
    // Each call opens its own client to the loopback port. The extra headers are copied first and
    // Host is added to them; httplib::Headers is a multimap, so emplace adds rather than replaces.
    // An empty cookie sends no Cookie header at all, which is how a request with no login is made.
    static httplib::Result Get(const std::string& host, const std::string& target, const std::string& cookie,
                               const httplib::Headers& more = {}) {
        httplib::Client client("127.0.0.1", under->port);
        httplib::Headers headers = more;
        headers.emplace("Host", host);
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        return client.Get(target, headers);
    }
    // The session cookie the login sets ("remixsid=..."), "" when it sets none. Values are
    // Windows-1251 bytes, percent-encoded as the player sends them.
    static std::string Login(const std::string& email, const std::string& password, int* status = nullptr) {
        // The player's bytes: the text is turned into Windows-1251 first and then percent-encoded,
        // so each Cyrillic letter travels as one %XX byte rather than two UTF-8 bytes.
        auto encode = [](const std::string& text) { return httplib::detail::encode_query_param(Windows1251FromUtf8(text)); };
        // The login host gets no cookie. The empty "expire" and the "vk%20" parameter are sent as
        // they stand.
        auto answer = Get("login." + Domain, "/?act=login&email=" + encode(email) + "&pass=" + encode(password) + "&expire=&vk%20=", "");
        // 0 stands for no answer at all, so a caller can tell a lost connection from a refusal
        // such as 403 or 429.
        if (status) *status = answer ? answer->status : 0;
        // A refused login sets no cookie, so this returns "" for a 403 or a 429 alike.
        if (!answer || !answer->has_header("Set-Cookie")) return {};
        std::string cookie = answer->get_header_value("Set-Cookie");
        // Every good login checks the cookie's attributes, so each test that logs in also checks
        // that the cookie is HttpOnly and scoped to the domain.
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("Domain=" + Domain), std::string::npos);
        // Only "name=value" is kept: "remixsid=abc; Domain=...; HttpOnly" becomes "remixsid=abc",
        // which is the form a Cookie header needs.
        return cookie.substr(0, cookie.find(';'));
    }
    // The search page for a UTF-8 query, as UTF-8.
    static std::string SearchPage(const std::string& query, const std::string& cookie = session) {
        auto answer = Get(Domain, "/gsearch.php?section=audio&q=" + httplib::detail::encode_query_param(Windows1251FromUtf8(query)) + "&name=1",
                          cookie);
        // Any answer that is not a 200 gives "", so a refused search shows up as an empty page.
        // The body is turned back to UTF-8 so that it can be compared with the UTF-8 literals the
        // tests hold.
        return answer && answer->status == 200 ? Utf8FromWindows1251(answer->body) : "";
    }
    // Counts the occurrences of "playimg", which the tests take as one per listed track. The next
    // search starts one byte past each find, so no occurrence is counted twice.
    static int Tracks(const std::string& page) {
        int count = 0;
        for (std::size_t at = page.find("playimg"); at != std::string::npos; at = page.find("playimg", at + 1)) ++count;
        return count;
    }
    // The stream address's path of the first track of a search.
    static std::string FirstTrackPath(const std::string& query) {
        std::string page = SearchPage(query);
        std::size_t open = page.find("operate(");
        if (open == std::string::npos) return {};
        std::size_t quote = page.find('\'', open);
        return "/u1/audio/" + page.substr(quote + 1, page.find('\'', quote + 1) - quote - 1) + ".mp3";
    }
    // Polls up to 100 times, 100 ms apart, about ten seconds in all. The condition is checked
    // before each sleep, so a condition that already holds returns at once.
    static bool WaitFor(const std::function<bool()>& condition) {
        for (int waited = 0; waited < 100; ++waited) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

// Each query must list exactly one track or none. When one is expected, its text must be on the
// page. The empty query must still give a page, that is a 200, with no tracks on it.
TEST_F(LibraryServerTest, SearchesFindTagsAndNamesWithoutCaseOrAccents) {
    struct Case {
        const char* query;
        const char* expected; // a text of the one track found, "" for none
    } cases[] = {
        {"кино", "КИНО"},                     // Cyrillic case
        {"bjork", "Bjork"},                  // accents; sent as the letter without its accent
        {"BJÖRK jóga", "Jo"},                // every word, in any case
        {"homogenic", "Jo"},                 // the album
        {"Груп", "Группа"},                  // the start of a word
        {"Сплин выхода", "Выхода нет"},          // no tags: "Performer - Title.mp3"
        {"lonely", "Lonely"},                // no tags: the name alone
        {"secret", ""},                      // behind a link out of the library
        {"notes", ""},                       // no MPEG audio
        {"ино", ""},                         // the middle of a word is no match
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string page = SearchPage(c.query);
        ASSERT_FALSE(page.empty());
        // An expected text whose first character is nonzero means one track; "" means none.
        EXPECT_EQ(Tracks(page), *c.expected ? 1 : 0);
        if (*c.expected) {
            EXPECT_NE(page.find(c.expected), std::string::npos) << page;
        }
    }
    // The tagged track once, though a link inside the library leads to its folder too.
    EXPECT_EQ(Tracks(SearchPage("крови")), 1);
}

// Tracks that a search finds alike come by performer, album and number.
TEST(LibraryOrderTest, TracksOfOneAlbumComeInTheirOrder) {
    // mkdtemp fills in the XXXXXX of this writable array in place and creates the folder; it gives
    // null when it fails.
    char scratch[] = "/tmp/muzyka-order-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch, folder = root / "music";
    fs::create_directories(folder);
    const char* titles[] = {"Hunter", "Joga", "Unravel", "Bachelorette", "All Neon Like", "5 Years", "Immature"};
    // One tone serves every file; only the tags tell the tracks apart.
    const std::string mp3 = ToneMp3(440, 0.3);
    // The file names are number*37%11. Tracks 7 down to 1 land in 6, 2, 9, 5, 1, 8 and 4.mp3, so
    // "Hunter" (number 1) is 4.mp3 and "Immature" (7) is 6.mp3. Neither the file names nor the
    // order of writing follows the track numbers, so only the tags can give the order.
    for (int number = 7; number >= 1; --number) // written last first, so that no order of the walk helps
        ASSERT_TRUE(WriteTaggedMp3((folder / (std::to_string(number * 37 % 11) + ".mp3")).string(), mp3,
                                   {"Bjork", titles[number - 1], "Homogenic", number}));
    // The folders to walk and the index path. No callback is given here, since the scan's figures
    // are not checked.
    MusicLibrary library({folder.string()}, (root / "library.sqlite").string());
    library.StartWalker(nullptr);
    library.WaitForFirstScan();
    // Each query matches every track: by album, by performer, and by both words. All three must
    // give the same order, titles[0] first.
    for (const char* query : {"homogenic", "bjork", "bjork homogenic"}) {
        SCOPED_TRACE(query);
        std::vector<CatalogueTrack> found = library.Search(query, 10);
        ASSERT_EQ(found.size(), 7u);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(found[i].title, titles[i]);
    }
    fs::remove_all(root);
}

// Letters that have no accent to strip are found as a person types them, and as they are written:
// ø as o, ß as ss, æ as ae; the Belarusian and Ukrainian letters as a Russian keyboard types them.
TEST(LibraryFoldingTest, LettersWithoutAnAccentToStripAreFoundAsTypedAndAsWritten) {
    char scratch[] = "/tmp/muzyka-folding-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch, folder = root / "music";
    fs::create_directories(folder);
    // Each file is named by its track number, so the names give no help to a search.
    const TrackTagsToWrite tags[] = {
        {"Røyksopp", "Eple", "Melody A.M.", 1}, {"Kraftwerk", "Straße", "Trans Europa Express", 2},
        {"Sigur Rós", "Svefn-g-englar", "Ágætis byrjun", 3}, {"Ærø Trio", "Færgen", "", 4},
        {"Ляпис Трубецкой", "У каралеўстве", "", 5}, {"Океан Ельзи", "Ґрунт і їжа", "Євшан", 6},
    };
    const std::string mp3 = ToneMp3(440, 0.3);
    for (const TrackTagsToWrite& track : tags)
        ASSERT_TRUE(WriteTaggedMp3((folder / (std::to_string(track.number) + ".mp3")).string(), mp3, track));
    MusicLibrary library({folder.string()}, (root / "library.sqlite").string());
    library.StartWalker(nullptr);
    library.WaitForFirstScan();
    // Each track is looked for both folded and as written. "евшан" reaches the track only through
    // its album "Євшан", typed with е for Є. "грунт ижа" types Ґ as г, and і and ї as и.
    const std::pair<const char*, const char*> cases[] = {
        {"royksopp", "Eple"}, {"Røyksopp", "Eple"},   {"RØYK", "Eple"},    {"strasse", "Straße"},
        {"Straße", "Straße"}, {"agaetis", "Svefn-g-englar"}, {"Ágætis", "Svefn-g-englar"},
        {"aero", "Færgen"},   {"Ærø faergen", "Færgen"}, {"каралеустве", "У каралеўстве"},
        {"каралеўстве", "У каралеўстве"}, {"грунт ижа", "Ґрунт і їжа"}, {"ґрунт", "Ґрунт і їжа"}, {"евшан", "Ґрунт і їжа"},
    };
    for (const auto& [query, title] : cases) {
        SCOPED_TRACE(query);
        std::vector<CatalogueTrack> found = library.Search(query, 10);
        ASSERT_EQ(found.size(), 1u);
        // The folding is used for matching only: the title comes back with its own letters.
        EXPECT_EQ(found[0].title, title) << "shown as written";
    }
    fs::remove_all(root);
}

// The bytes of a UTF-8 text in another encoding, by glibc's converter.
std::string Encoded(const std::string& utf8, const char* encoding) {
    iconv_t converter = iconv_open(encoding, "UTF-8");
    std::string out(utf8.size() * 4, '\0');
    // iconv takes a char** for its input, so the const of the string's data is cast away; the
    // input is only read.
    char* from = const_cast<char*>(utf8.data());
    char* to = out.data();
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    iconv(converter, &from, &inLeft, &to, &outLeft);
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

// Old tags' 8-bit texts: each file's fields together tell the encoding they were written in,
// and read in it they come out as written.
TEST(LibraryTagsTest, TheEncodingOfEightBitTagsIsToldByTheirLetters) {
    // All the fields of one case go to the guess together, as the fields of one file would, so
    // several short fields can settle what one alone might not.
    struct Case {
        std::vector<std::string> fields; // UTF-8
        const char* writtenIn;           // iconv's name
        EightBit told;
    } cases[] = {
        {{"Кино"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"Ты"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"ДДТ - Осень"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"Ёж"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"Би-2"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"Ты и я (Radio Edit)"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"Я"}, "WINDOWS-1251", EightBit::Windows1251},
        {{"Аквариум", "Город золотой"}, "KOI8-R", EightBit::Koi8R},
        {{"Кино", "Группа крови"}, "KOI8-R", EightBit::Koi8R},
        {{"Наутилус Помпилиус", "Я хочу быть с тобой"}, "CP866", EightBit::Cp866},
        {{"Кино"}, "CP866", EightBit::Cp866},
        {{"Наутилус Помпилиус", "Крылья"}, "UTF-8", EightBit::Latin1}, // read as UTF-8 whatever the guess
        {{"Mötley Crüe", "Kickstart My Heart"}, "ISO-8859-1", EightBit::Latin1},
        {{"Größe"}, "ISO-8859-1", EightBit::Latin1},
        {{"Coração"}, "ISO-8859-1", EightBit::Latin1},
        {{"Björk", "Jóga"}, "ISO-8859-1", EightBit::Latin1},
        {{"Ça va"}, "ISO-8859-1", EightBit::Latin1},
        {{"Öö"}, "ISO-8859-1", EightBit::Latin1},
        {{"Motörhead", "Ace of Spades"}, "ISO-8859-1", EightBit::Latin1},
        {{"Plain ASCII"}, "ISO-8859-1", EightBit::Latin1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields[0] + " in " + c.writtenIn);
        std::vector<std::string> bytes;
        for (const std::string& field : c.fields) bytes.push_back(Encoded(field, c.writtenIn));
        // The views point into bytes, which lives until the end of the loop body, after the call.
        EightBit told = GuessEightBit(std::vector<std::string_view>(bytes.begin(), bytes.end()));
        // The names are compared rather than the enum values, so a failure prints readable
        // encodings.
        EXPECT_EQ(EightBitName(told), std::string(EightBitName(c.told)));
        // Each field must come back as written when read in the guessed encoding. This includes
        // the UTF-8 case, whose guess is Latin1.
        for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(Utf8FromTagBytes(bytes[i], told), c.fields[i]);
    }
}

// Tags of old Russian collections: Windows-1251 bytes where ID3 says Latin-1.
TEST(LibraryTagsTest, Windows1251InLatin1TagsIsReadAsSuchAndYoIsE) {
    char scratch[] = "/tmp/muzyka-tags-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch, folder = root / "music";
    fs::create_directories(folder);
    const std::string mp3 = ToneMp3(440, 0.5);
    // The last argument is false for a and c and true for b and d; the cases below mark b and d as
    // ID3v1.
    ASSERT_TRUE(WriteLatin1TaggedMp3((folder / "a.mp3").string(), mp3, Windows1251FromUtf8("Аквариум"),
                                     Windows1251FromUtf8("Ёжик в тумане"), false));
    ASSERT_TRUE(WriteLatin1TaggedMp3((folder / "b.mp3").string(), mp3, Windows1251FromUtf8("Аквариум"),
                                     Windows1251FromUtf8("Город золотой"), true));
    // The literal is split after \xFC so that the following 'e' is not read as a further hex digit
    // of the escape.
    ASSERT_TRUE(WriteLatin1TaggedMp3((folder / "c.mp3").string(), mp3, "M\xF6tley Cr\xFC" "e", "Caf\xE9 Ol\xE9", false));
    ASSERT_TRUE(WriteLatin1TaggedMp3((folder / "d.mp3").string(), mp3, Encoded("Аквариум", "KOI8-R"), Encoded("Рок-н-ролл мертв", "KOI8-R"), true));
    // Auto guesses per file. A forced Latin1 reads the Windows-1251 bytes as Latin-1 letters, so
    // "ежик" finds nothing. A forced Windows1251 does the same to the real Latin-1 file, so
    // "motley" finds nothing.
    struct Case {
        TagEncoding encoding;
        const char* query;
        const char* title; // of the one track found, "" for none
    } cases[] = {
        {TagEncoding::Auto, "ежик", "Ёжик в тумане"},
        {TagEncoding::Auto, "ЁЖИК туман", "Ёжик в тумане"},
        {TagEncoding::Auto, "город", "Город золотой"}, // ID3v1
        {TagEncoding::Auto, "motley", "Café Olé"},     // Latin-1 that is Latin-1
        {TagEncoding::Auto, "мертв", "Рок-н-ролл мертв"}, // KOI8-R, in ID3v1
        {TagEncoding::Latin1, "ежик", ""},
        {TagEncoding::Latin1, "motley", "Café Olé"},
        {TagEncoding::Windows1251, "город", "Город золотой"},
        {TagEncoding::Windows1251, "motley", ""},
    };
    // The library is made and destroyed inside each pass, so each case opens the same index afresh
    // with its own encoding.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(TagEncodingName(c.encoding)) + ": " + c.query);
        // The same index each time: a change of encoding rereads every file.
        MusicLibrary library({folder.string()}, (root / "library.sqlite").string());
        // Set before StartWalker, so the first scan already reads the tags this way.
        library.tagEncoding = c.encoding;
        library.StartWalker(nullptr);
        library.WaitForFirstScan();
        std::vector<CatalogueTrack> found = library.Search(c.query, 10);
        // "ежик" must find "Ёжик": the test expects Ё and Е to match alike.
        ASSERT_EQ(found.size(), *c.title ? 1u : 0u);
        if (*c.title) {
            EXPECT_EQ(found[0].title, c.title);
            // Queries starting with 'm' find the Latin-1 file, whose performer is not "Аквариум".
            // Every other query also checks that the performer was decoded in the same encoding as
            // the title.
            if (c.query[0] != 'm') {
                EXPECT_EQ(found[0].performer, "Аквариум");
            }
        }
    }
    fs::remove_all(root);
}

// "груп" and "bjo" each match a different track. Since every word of a query must match the same
// track, together they list none.
TEST_F(LibraryServerTest, TitlesTravelInWindows1251WithoutMarks) {
    auto answer = Get(Domain, "/gsearch.php?section=audio&q=" + httplib::detail::encode_query_param(Windows1251FromUtf8("груп bjo")), session);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=windows-1251");
    EXPECT_EQ(Tracks(answer->body), 0) << "both words must match one track";
    // The player turns each mark of a matched word into a space: the library marks none.
    std::string page = SearchPage("груп");
    // The performer sits in a link, then comes an en dash entity, then the title, with no markup
    // around the matched letters.
    EXPECT_NE(page.find("'>КИНО</a></b> &#8211; Группа крови</span>"), std::string::npos) << page;
    page = SearchPage("bjo");
    EXPECT_NE(page.find(">Bjork</a></b> &#8211; Joga"), std::string::npos) << page;
    EXPECT_EQ(page.find("match"), std::string::npos) << page;
    // Windows-1251 has no ö. The performer's link must carry the letter without its accent rather
    // than a converted '?'.
    EXPECT_NE(page.find("q=Bjork'"), std::string::npos) << "the performer's link, without a '?' for the accent";
}

// The stream path is taken with the good session first, so each refusal below is about the cookie
// and not about a wrong path.
TEST_F(LibraryServerTest, WithoutAGoodLoginNothingIsServed) {
    std::string path = FirstTrackPath("кино");
    ASSERT_FALSE(path.empty());
    int status = 0;
    EXPECT_EQ(Login(LibraryEmail, "wrong", &status), "");
    EXPECT_EQ(status, 403);
    EXPECT_EQ(Login("nobody@home.example", LibraryPassword, &status), "");
    // Three cookies: none at all, a well-formed session that no login made, and an empty value.
    // Each must get 403 from both the search and the stream.
    for (const std::string& cookie : {std::string(), std::string("remixsid=00112233445566778899aabbccddeeff"), std::string("remixsid=")}) {
        SCOPED_TRACE(cookie);
        auto search = Get(Domain, "/gsearch.php?section=audio&q=kino&name=1", cookie);
        ASSERT_TRUE(search);
        EXPECT_EQ(search->status, 403);
        EXPECT_EQ(search->body.find("playimg"), std::string::npos);
        auto stream = Get("cs1." + Domain, path, cookie);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->status, 403);
        // A refusal sends only a short body, with no audio in it.
        EXPECT_LT(stream->body.size(), 100u);
    }
}

TEST_F(LibraryServerTest, RepeatedFailedLoginsAreSlowedDown) {
    // The third failure in a row makes the next try from that address wait: it is refused
    // without a check until the pause has passed; the owner, who logged in from here before,
    // is not held back.
    int status = 0;
    Login("stranger@home.example", "wrong", &status);
    EXPECT_EQ(status, 403);
    // Up to five more wrong tries, stopping at the first 429, so the test does not depend on the
    // exact count that starts the pause.
    for (int attempt = 0; attempt < 5 && status != 429; ++attempt) Login("stranger@home.example", "wrong", &status);
    EXPECT_EQ(status, 429);
    // The owner's good login from the same address succeeds while the stranger is held back.
    EXPECT_NE(Login(LibraryEmail, LibraryPassword, &status), "");
    // The last expectation holds only if the pause is shorter than this sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Login("stranger@home.example", "wrong", &status);
    EXPECT_EQ(status, 403) << "checked again once the pause has passed";
}

// A whole answer must be the file byte for byte. Ranges are inclusive: 100-1099 is 1000 bytes, the
// same as substr(100, 1000). "-10" is the last ten bytes. A range that starts at the file's size
// begins past its last byte and gets 416.
TEST_F(LibraryServerTest, StreamsSendTheWholeFileOrTheRangeAsked) {
    std::string path = FirstTrackPath("кино");
    ASSERT_FALSE(path.empty());
    std::string file = FileContents(under->kinoFile);
    auto whole = Get("cs1." + Domain, path, session);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Length"), std::to_string(file.size()));
    EXPECT_EQ(whole->body, file);
    auto range = Get("cs1." + Domain, path, session, {{"Range", "bytes=100-1099"}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->get_header_value("Content-Range"), "bytes 100-1099/" + std::to_string(file.size()));
    EXPECT_EQ(range->body, file.substr(100, 1000));
    auto tail = Get("cs1." + Domain, path, session, {{"Range", "bytes=-10"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, file.substr(file.size() - 10));
    auto past = Get("cs1." + Domain, path, session, {{"Range", "bytes=" + std::to_string(file.size()) + "-"}});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 416);
}

TEST_F(LibraryServerTest, RequestsThatReachForOtherFilesGetNothing) {
    // Paths climbing out with "..", plain or percent-encoded; an absolute path; a doubled slash;
    // an unknown and a malformed track; files that are not listed; a path through the link out of
    // the library; and a path without "/u1". Each must get the same 404 with the exact body "Not
    // found".
    const char* targets[] = {
        "/u1/audio/../../../../etc/passwd",      "/u1/audio/..%2f..%2f..%2fetc%2fpasswd.mp3",
        "/u1/audio/%2fetc%2fpasswd.mp3",          "/u1/audio//etc/passwd",
        "/u1/audio/t999999.mp3",                  "/u1/audio/t1x.mp3",
        "/u1/audio/notes.mp3",                    "/u1/audio/Lonely.mp3",
        "/u1/audio/link-out%2fSecret - Outside.mp3", "/audio/t-1.mp3",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // A new client for each target, so one answer cannot affect the next request.
        httplib::Client client("127.0.0.1", under->port);
        auto answer = client.Get(target, {{"Host", "cs1." + Domain}, {"Cookie", session}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404);
        EXPECT_EQ(answer->body, "Not found");
    }
}

// Add, rewrite with a new title at the same path, remove, write again, then remove the whole
// folder. Each step is given up to about ten seconds. The old title must be gone after the
// rewrite, so a changed file is replaced in the index rather than added a second time. The folder
// and file names are Cyrillic.
TEST_F(LibraryServerTest, FilesAddedChangedAndRemovedWhileRunningAreFoundWithinSeconds) {
    fs::path added = under->library / "Новая папка" / "Добавлен.mp3";
    fs::create_directories(added.parent_path());
    ASSERT_TRUE(WriteTaggedMp3(added.string(), ToneMp3(500), {"Фёдор", "Свежая песня", "", 0}));
    EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("свежая")) == 1; }));
    ASSERT_TRUE(WriteTaggedMp3(added.string(), ToneMp3(500), {"Фёдор", "Другая песня", "", 0}));
    EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("другая")) == 1 && Tracks(SearchPage("свежая")) == 0; }));
    fs::remove(added);
    EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("другая")) == 0; }));
    ASSERT_TRUE(WriteTaggedMp3(added.string(), ToneMp3(500), {"Фёдор", "Снова", "", 0}));
    EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("снова")) == 1; }));
    fs::remove_all(added.parent_path());
    EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("снова")) == 0; }));
}

// Moving the folder out of the library must drop its track. Each later step must have a new file
// found at the folder's new place.
TEST_F(LibraryServerTest, FoldersMovedOutAndBackRenamedOrMadeAnewAreWatched) {
    fs::path folder = under->library / "Сборник", away = under->root / "outside" / "Сборник";
    fs::create_directories(folder);
    ASSERT_TRUE(WriteTaggedMp3((folder / "a.mp3").string(), ToneMp3(500), {"Сборник", "Первая", "", 0}));
    ASSERT_TRUE(WaitFor([] { return Tracks(SearchPage("первая")) == 1; }));
    struct Step {
        const char* what;
        std::function<void()> move; // then a new file in the folder's place must be found
        fs::path place;
        const char* title;
    } steps[] = {
        {"moved out", [&] { fs::rename(folder, away); }, {}, nullptr},
        {"and back", [&] { fs::rename(away, folder); }, folder, "Вторая"},
        {"renamed", [&] { fs::rename(folder, under->library / "Другое"); }, under->library / "Другое", "Третья"},
        {"made anew at the old name", [&] { fs::create_directories(folder); }, folder, "Четвёртая"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.move();
        if (!step.title) {
            EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("первая")) == 0; }));
            continue;
        }
        // A file put in later, once the walker has taken in the move.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::string name = std::string(step.title) + ".mp3";
        ASSERT_TRUE(WriteTaggedMp3((step.place / name).string(), ToneMp3(500), {"Сборник", step.title, "", 0}));
        EXPECT_TRUE(WaitFor([&] { return Tracks(SearchPage(step.title)) == 1; }));
    }
    // Both names are removed, since "Другое" still holds the renamed folder's files. "сборник"
    // matches their shared performer, so it must reach zero.
    fs::remove_all(folder);
    fs::remove_all(under->library / "Другое");
    EXPECT_TRUE(WaitFor([] { return Tracks(SearchPage("сборник")) == 0; }));
}

// A restart with nothing changed rereads no file and finds the same 4 tracks and the one that is
// left out.
TEST_F(LibraryServerTest, ARestartRereadsOnlyWhatChangedAndDropsWhatIsGone) {
    ScanFigures unchanged = under->Restart();
    EXPECT_EQ(unchanged.tracks, 4);
    EXPECT_EQ(unchanged.leftOut, 1);
    EXPECT_EQ(unchanged.reread, 0);
    // The tests log in again after each restart before searching.
    session = Login(LibraryEmail, LibraryPassword);

    fs::path lonely = under->library / "Lonely.mp3";
    std::string kept = FileContents(lonely.string());
    fs::remove(lonely);
    // Only this file changes its contents, so the restart below must reread exactly one file,
    // while the removed file is dropped.
    ASSERT_TRUE(WriteTaggedMp3(under->bjorkFile, ToneMp3(BjorkTone, 2), {"Björk", "Hunter", "Homogenic", 3}));
    ScanFigures changed = under->Restart();
    EXPECT_EQ(changed.tracks, 3);
    EXPECT_EQ(changed.reread, 1);
    session = Login(LibraryEmail, LibraryPassword);
    EXPECT_EQ(Tracks(SearchPage("lonely")), 0);
    EXPECT_EQ(Tracks(SearchPage("hunter")), 1);
    EXPECT_EQ(Tracks(SearchPage("joga")), 0);
    // As it was, for the tests after this one.
    ASSERT_TRUE(WriteTaggedMp3(under->bjorkFile, ToneMp3(BjorkTone, 2), {"Björk", "Jóga", "Homogenic", 2}));
    // The temporary stream is closed at the end of this statement, before the restart reads the
    // file.
    std::ofstream(lonely, std::ios::binary) << kept;
    under->Restart();
    session = Login(LibraryEmail, LibraryPassword);
}

// An index that cannot be opened (its folder is missing) ends the first scan at once, with why,
// and searches find nothing: no crash, no wait for ever.
TEST(LibraryWithoutItsIndex, TheFirstScanEndsWithTheReasonAndSearchesFindNothing) {
    // The index path lies under a folder that does not exist, so the index cannot be opened.
    char scratch[] = "/tmp/muzyka-noindex-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch;
    fs::create_directories(root / "music");
    ASSERT_TRUE(WriteTaggedMp3((root / "music/song.mp3").string(), ToneMp3(440, 1.0), {"Tester", "Song", "", 1}));
    {
        // The braces end the library's life before the folder is removed.
        MusicLibrary library({(root / "music").string()}, (root / "no such folder/library.sqlite").string());
        EXPECT_FALSE(library.Opened());
        ScanFigures figures;
        library.StartWalker([&figures](const ScanFigures& scanned) { figures = scanned; });
        library.WaitForFirstScan();
        EXPECT_EQ(figures.tracks, 0);
        EXPECT_FALSE(figures.writeError.empty());
        EXPECT_TRUE(library.Search("tester", 10).empty());
    }
    fs::remove_all(root);
}

// The index is opened while there is room, the disk is then filled, and the first scan must report
// a write error with fewer than all tracks. Once space returns, all 60 must be found without a
// restart.
TEST(LibraryOnAFullDisk, AScanThatCannotWriteItsIndexSaysSoAndTriesAgainWhenSpaceReturns) {
    char scratch[] = "/tmp/muzyka-full-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch, state = root / "state";
    fs::create_directories(root / "music");
    fs::create_directories(state);
    // Declared before the mount and the library, so it is destroyed last. It runs on a skip or a
    // failed ASSERT too, and after the library has closed its index, so the unmount and removal
    // come after any use.
    struct Cleanup {
        fs::path root, state;
        ~Cleanup() {
            umount2(state.c_str(), MNT_DETACH);
            fs::remove_all(root);
        }
    } cleanup{root, state};
    // The state folder on a small file system of its own, filled up once the index exists.
    if (mount("tmpfs", state.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root)";
    // Sixty files with titles padded by 300 'x's, so the index needs more room than is left once
    // the disk is full.
    const int Files = 60;
    for (int i = 0; i < Files; ++i)
        ASSERT_TRUE(WriteTaggedMp3((root / "music" / (std::to_string(i) + ".mp3")).string(), ToneMp3(300 + i, 0.1),
                                   {"Заполнитель", "Песня " + std::to_string(i) + " " + std::string(300, 'x'), "", i}));
    MusicLibrary library({(root / "music").string()}, (state / "library.sqlite").string());
    // Opened before the filler is written, so the index file exists before space runs out.
    ASSERT_TRUE(library.Opened());
    {
        std::ofstream filler(state / "filler", std::ios::binary);
        std::string block(4096, 'f');
        // 4 KB blocks are written until a write or a flush fails, that is until the 1 MB tmpfs is
        // full.
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    std::mutex reportsMutex;
    std::vector<std::string> reports;
    // Set before StartWalker. Reports come from the library's own thread, so they are gathered
    // under a mutex.
    library.report = [&](const std::string& message) {
        std::lock_guard<std::mutex> lock(reportsMutex);
        reports.push_back(message);
    };
    ScanFigures figures;
    library.StartWalker([&](const ScanFigures& scanned) { figures = scanned; });
    library.WaitForFirstScan();
    EXPECT_FALSE(figures.writeError.empty());
    EXPECT_LT(figures.tracks, Files);

    fs::remove(state / "filler");
    bool caughtUp = false;
    // Up to 150 polls, 100 ms apart, about fifteen seconds, for all 60 tracks to become
    // searchable.
    for (int waited = 0; waited < 150 && !caughtUp; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        caughtUp = library.Search("заполнитель", 100).size() == std::size_t(Files);
    }
    EXPECT_TRUE(caughtUp) << "the index was not written once space returned " << library.Search("заполнитель", 100).size() << " " << figures.tracks << " " << figures.measured;
    std::lock_guard<std::mutex> lock(reportsMutex);
    ASSERT_FALSE(reports.empty());
    // The last report must tell that the index was written again with all 60 tracks.
    EXPECT_NE(reports.back().find("written again: 60 tracks"), std::string::npos) << reports.back();
}

// A folder the server's user cannot read is said in the summary line, with the first such
// folder and why, not passed over in silence. The program as an unprivileged user (root reads
// every folder), so only when the test runs as root.
TEST(LibraryProgramTest, AFolderThatCannotBeReadIsSaid) {
    // Only root can start the server as the user nobody.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the server as another user";
    char scratch[] = "/tmp/muzyka-unreadable-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    std::filesystem::path root = scratch;
    std::filesystem::create_directories(root / "music/locked");
    std::filesystem::create_directories(root / "state");
    // The temporary folder gets all permissions so that nobody can reach the music and state
    // folders. "locked" keeps permissions for its owner only, so nobody cannot read it.
    std::filesystem::permissions(root, std::filesystem::perms::all);
    std::filesystem::permissions(root / "state", std::filesystem::perms::all);
    std::filesystem::permissions(root / "music/locked", std::filesystem::perms::owner_all);
    std::string log = (root / "server.log").string();
    // The shell prints its own pid and then execs setpriv, which in turn runs the server as
    // nobody, so the pid read back is the server's. Port 0 lets the system pick a free port, and
    // stderr goes to the log that is checked below.
    std::string command = "echo $$; exec setpriv --reuid=nobody --regid=nogroup --clear-groups " MUZYKA_SERVER " --library " +
                          (root / "music").string() + " --state " + (root / "state").string() + " --listen 127.0.0.1:0 2>" + log;
    FILE* program = popen(command.c_str(), "r");
    ASSERT_TRUE(program);
    int pid = 0, port = 0;
    // stdout is expected to give the pid and then "port N".
    ASSERT_EQ(std::fscanf(program, "%d port %d", &pid, &port), 2);
    std::string said;
    // Polls the log every 10 ms for up to ten seconds until the summary line, marked by " read, in
    // ", appears.
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if ((said = FileContents(log)).find(" read, in ") != std::string::npos) break;
    // The server is stopped and reaped before its log is checked; said already holds the log's
    // text.
    kill(pid, SIGTERM);
    pclose(program);
    std::filesystem::remove_all(root);
    // The count, the first unreadable folder and the system's reason must all be in the summary.
    EXPECT_NE(said.find("1 folders unreadable (" + (root / "music/locked").string() + ": Permission denied)"), std::string::npos) << said;
}

} // namespace
