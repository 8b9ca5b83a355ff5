// The demo catalogue: several dozen tracks, each in three versions.
#include "demo_music.h"
#include "demo_service.h"
#include "../service/results_page.h"
#include "../text/text_forms.h"

namespace {

struct Entry {
    const char* performer;
    const char* title;
    int seconds;
};

// There are 45 base entries; DemoCatalogue turns each into three versions, 135 tracks in all, in
// the table's order.
const Entry BaseTracks[] = {
    {"Depeche Mode", "Enjoy The Silence", 372},    {"Depeche Mode", "Personal Jesus", 296},
    {"Depeche Mode", "Policy Of Truth", 293},      {"Depeche Mode", "Precious", 250},
    {"Depeche Mode", "Never Let Me Down Again", 287}, {"Pet Shop Boys", "West End Girls", 281},
    {"New Order", "Blue Monday", 449},             {"The Cure", "Lullaby", 248},
    {"The Cure", "Just Like Heaven", 212},         {"Kraftwerk", "The Model", 218},
    {"Yazoo", "Don't Go", 185},                    {"Erasure", "A Little Respect", 214},
    {"Tears For Fears", "Shout", 393},             {"a-ha", "Take On Me", 225},
    {"Queen", "Don't Stop Me Now", 209},           {"Queen", "\"Bohemian Rhapsody\"", 355},
    {"Moby", "Porcelain", 241},                    {"Massive Attack", "Teardrop", 330},
    {"Portishead", "Glory Box", 306},              {"Daft Punk", "One More Time!", 320},
    {"Röyksopp", "Eple", 221},                     {"Air", "Sexy Boy", 298},
    {"Radiohead", "Karma Police", 264},            {"Muse", "Starlight", 240},
    {"Coldplay", "Clocks", 307},                   {"Gorillaz", "Feel Good Inc.", 222},
    {"Кино", "Группа крови", 286},                 {"Кино", "Звезда по имени Солнце", 225},
    {"Кино", "Кукушка", 396},                      {"Аквариум", "Город золотой", 190},
    {"ДДТ", "Что такое осень", 297},               {"Земфира", "Искала", 230},
    {"Сплин", "Выхода нет", 241},                  {"Мумий Тролль", "Владивосток 2000", 150},
    {"Би-2", "Полковнику никто не пишет", 273},    {"Ария", "Беспечный ангел", 260},
    {"Наутилус Помпилиус", "Прогулки по воде", 279}, {"Алла Пугачёва", "«Миллион алых роз»", 270},
    {"Ленинград", "WWW", 183},                     {"Ночные Снайперы", "31-я весна", 265},
    {"Сектор Газа", "Лирика", 244},                {"Чайф", "Аргентина – Ямайка 5:0", 236},
    {"Агата Кристи", "Как на войне", 207},         {"Машина Времени", "Поворот…", 301},
    {"Сурганова и Оркестр", "Мураками", 249},
};

} // namespace

const std::vector<DemoTrack>& DemoCatalogue() {
    // Built once, on the first call, through a static initializer the language makes thread-safe;
    // the pointers that MatchDemoTracks returns point into this vector and stay valid.
    static const std::vector<DemoTrack> catalogue = [] {
        std::vector<DemoTrack> tracks;
        const char* versions[] = {"", " (Remix)", " (Live)"};
        int index = 0;
        // Versions form the outer loop, so index runs 0–44 for the plain titles, 45–89 for the
        // remixes and 90–134 for the live ones, and every field below is derived from that one
        // index.
        for (const char* version : versions)
            for (const Entry& entry : BaseTracks) {
                DemoTrack track;
                track.performer = entry.performer;
                track.title = std::string(entry.title) + version;
                // Pieces are dealt out in turn, so index 7 gets piece 1 of the six, and the
                // track's length is that of the piece that actually plays.
                track.piece = index % int(DemoPieces().size());
                track.seconds = DemoPieces()[track.piece].seconds;
                track.server = 50 + index % 20;
                track.user = 600 + index * 7;
                // The index part keeps the names distinct: index 0 gives "t0x1000", index 1 gives
                // "t1x1037" and index 25 gives "t25x1025". Open finds a track by this name.
                track.file = "t" + std::to_string(index) + "x" + std::to_string(1000 + index * 37 % 900);
                tracks.push_back(track);
                ++index;
            }
        return tracks;
    }();
    return catalogue;
}

std::vector<const DemoTrack*> MatchDemoTracks(const std::string& query) {
    // The query arrives in Windows-1251 and becomes UTF-8 before it is split into words; a query
    // with no words matches nothing rather than everything.
    std::vector<std::string> words = QueryWords(Utf8FromWindows1251(query), WordMatch::Within);
    std::vector<const DemoTrack*> found;
    if (words.empty()) return found;
    for (const DemoTrack& track : DemoCatalogue()) {
        // A track matches when every word occurs somewhere inside its folded performer and title,
        // in any order.
        std::string haystack = FoldedWord(track.performer + " " + track.title);
        bool all = true;
        for (const std::string& word : words) all = all && haystack.find(word) != std::string::npos;
        if (all) found.push_back(&track);
    }
    return found;
}

std::string DemoResultsPage(const std::string& query, bool signedIn) {
    std::vector<CatalogueTrack> tracks;
    // When signed out, the page is still built, with the query but without tracks.
    if (signedIn)
        for (const DemoTrack* track : MatchDemoTracks(query)) tracks.push_back(*track);
    return ResultsPage(tracks, Utf8FromWindows1251(query), WordMatch::Within);
}

std::vector<CatalogueTrack> DemoMusic::Search(const std::string& query, std::size_t limit) {
    std::vector<CatalogueTrack> tracks;
    // Takes UTF-8 and converts it to Windows-1251 because MatchDemoTracks converts back; at most
    // limit tracks are kept, in catalogue order.
    for (const DemoTrack* track : MatchDemoTracks(Windows1251FromUtf8(query)))
        if (tracks.size() < limit) tracks.push_back(*track);
    return tracks;
}

TrackBody DemoMusic::Open(const std::string& file) {
    for (const DemoTrack& track : DemoCatalogue())
        if (track.file == file) return {std::shared_ptr<const std::string>(&DemoPieceMp3(track.piece), [](const std::string*) {}), {}};
    // A file name that no track has gives an empty TrackBody.
    return {};
}
