#include "search.h"

#include "../app/program_state.h"
#include "../platform/text/cp1251.h"
#include "../platform/files/files.h"
#include "../platform/gui/gui.h"
#include "../platform/web/web.h"
#include "../ui/login.h"
#include "search_messages.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

// The counters of one search; each advances only when its own kind of line yields a value, and
// items of a kind beyond the table's 112 entries are ignored.
struct SearchCounters {
    int UrlCount = 0;
    int TitleCount = 0;
    int RowCount = 0;
};

// The tests below work on the line in its own memory and keep only views of it where they can:
// a hostile page may hold a line of many megabytes, and the parse holds no more than about
// twice that at any time.

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts) text += part;
    return text;
}

// The play handler's argument list: (kind,server,user,'file',...).
void PlayButtonTest(std::string& line, SearchCounters& counters) {
    CutBetween(line, "(", ")");
    std::string server = TextBetween(line, ",", ",");
    // The first occurrence of "," + server is at the first comma, so that is where it goes.
    std::size_t comma = line.find(',');
    if (comma != std::string::npos) line.erase(comma, 1 + server.size());
    std::string_view user = ViewBetween(line, ",", ",");
    std::string_view file = ViewBetween(line, "'", "'");
    if (file.empty() || counters.UrlCount >= TrackTableSize) return;
    TrackUrls[counters.UrlCount++] =
        Joined({"http://cs", server, ".", ServiceDomain, "/u", user, "/audio/", file, ".mp3"});
}

// Performer and title: the text between the line's second ">" and the first "</span>" after its
// first ">", without the performer link's opening up to its first ";".
void TitleTest(std::string& line, SearchCounters& counters) {
    for (const char* junk : {"<span>&nbsp;-&nbsp;</span><span id", "</b>", "</a>", "'>"}) ReplaceEveryInPlace(line, junk, "");
    CutBetween(line, ">", "</span>");
    // Then the text between ">" and "~" of the cut with a "~" added: from its first ">" to the
    // first "~" after that, or to its end.
    std::size_t open = line.find('>');
    if (open == std::string::npos) {
        line.clear();
    } else {
        line.erase(std::min(line.find('~', open + 1), line.size()));
        line.erase(0, open + 1);
    }
    // The link is "<a", the text up to the first ";" after it, and the ";"; "<a;" when that is empty.
    std::string_view inside = ViewBetween(line, "<a", ";");
    std::string_view link = inside.empty() ? std::string_view("<a;")
                                           : std::string_view(line).substr(inside.data() - line.data() - 2, inside.size() + 3);
    std::string title = ReplaceEvery(line, link, "");
    if (title.empty() || counters.TitleCount >= TrackTableSize) return;
    TrackTitles[counters.TitleCount++] = CleanMarkup(std::move(title));
}

// A row text is the number, six spaces below 10 or four from 10 on, and the title of that index.
void DurationTest(const std::string& line, SearchCounters& counters) {
    std::string_view duration = ViewBetween(line, ">", "</div>");
    if (duration.empty() || counters.RowCount >= TrackTableSize) return;
    int row = counters.RowCount++;
    AppendListRow(ResultsList,
                  Joined({std::to_string(row), row < 10 ? "      " : "    ", TrackTitles[row], "\n", duration}));
}

// An album line of a server that tells albums: "<div class="album">" and the album as "&#N;"
// character references. It belongs to the track whose title came last.
constexpr std::string_view AlbumLineStart = "<div class=\"album\">";
void AlbumTest(const std::string& line, const SearchCounters& counters) {
    int track = counters.TitleCount - 1;
    if (track < 0 || track >= TrackTableSize) return;
    std::string utf8;
    for (std::size_t at = line.find(AlbumLineStart) + AlbumLineStart.size(); line.compare(at, 2, "&#") == 0;) {
        std::size_t end = line.find(';', at);
        if (end == std::string::npos || end - at > 9) break;
        unsigned long code = std::strtoul(line.c_str() + at + 2, nullptr, 10);
        if (code == 0 || code > 0x10FFFF) break;
        if (code < 0x80) utf8 += char(code);
        else if (code < 0x800) utf8 += {char(0xC0 | (code >> 6)), char(0x80 | (code & 0x3F))};
        else if (code < 0x10000) utf8 += {char(0xE0 | (code >> 12)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
        else utf8 += {char(0xF0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3F)), char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
        at = end + 1;
    }
    TrackAlbums[track] = Cp1251FromUtf8(utf8);
}

} // namespace

bool ParseResultsPage(const std::string& path) {
    TextFile* page = OpenTextFileForReading(path);
    if (!page) return false;
    SearchCounters counters;
    for (std::string& album : TrackAlbums) album.clear();
    while (!TextFileAtEnd(page)) {
        std::string line = ReadTextLine(page);
        // Each test sees the line as the tests before it left it.
        if (line.find("playimg") != std::string::npos) PlayButtonTest(line, counters);
        if (line.find("performer") != std::string::npos) TitleTest(line, counters);
        if (line.find("duration") != std::string::npos) DurationTest(line, counters);
        if (line.find(AlbumLineStart) != std::string::npos) AlbumTest(line, counters);
    }
    bool whole = !TextFileReadFailed(page);
    CloseTextFile(page);
    return whole;
}

std::string ResultsPageFilePath() {
    std::string directory = TemporaryDirectory();
    return directory.empty() ? std::string() : directory + "audio.txt";
}

void RunSearch(const std::string& searchAddress) {
    DeleteAllListRows(ResultsList);
    SetListNotice(ResultsList, "");
    std::string path = ResultsPageFilePath();
    // A failed fetch must not list an earlier search's page again. Whatever leaves the list
    // empty is said in it, and on standard error.
    bool fetched = URLDownloadToFileA(searchAddress, path);
    // A 403 may be a session the server has forgotten: one new login, then one more try.
    if (!fetched && LastFetchOutcome().status == 403 && LogInAgain()) fetched = URLDownloadToFileA(searchAddress, path);
    if (!fetched) {
        FetchOutcome outcome = LastFetchOutcome();
        ReportFetchFailure("the search", outcome);
        bool accountRefused = outcome.end == FetchEnd::Refused && outcome.status == 403 && !LoginTrouble.empty();
        SetListNotice(ResultsList, accountRefused ? LoginTrouble : SearchFailureText(outcome));
        return;
    }
    ParseResultsPage(path);
    if (ListRowCount(ResultsList) == 0) SetListNotice(ResultsList, NothingFoundText);
}
