/*
 * Builds a scratch music library with tagged and untagged MP3 tones, a file that is not MP3 data,
 * and symlinks leading inside and outside the library, plus an account store with one login. It
 * then scans the library into an index and serves it from a server that requires sessions. The
 * server is always released before the index it was built over, both on a restart and in the
 * destructor.
 */
#include "library_fixture.h"

#include "../../server/accounts/accounts.h"
#include "music_folder.h"

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

ScanFigures StartLibrary(LibraryUnderTest& under) {
    ScanFigures figures;
    // The old server goes first, since it was built over the index that the next line replaces.
    under.server.reset();
    under.index = std::make_unique<MusicLibrary>(std::vector<std::string>{under.library.string()}, (under.root / "state/library.sqlite").string());
    // The callback copies the walker's figures, and the first scan is waited for before they are
    // returned.
    under.index->StartWalker([&figures](const ScanFigures& scanned) { figures = scanned; });
    under.index->WaitForFirstScan();
    under.server = std::make_unique<MusicServer>("muzyka.home.arpa", *under.index,
                                                 std::make_unique<AccountStore>((under.root / "state/accounts.sqlite").string()),
                                                 Access::SessionRequired);
    under.server->requestLogLines = 1000;
    under.port = under.server->Start();
    return figures;
}

} // namespace

LibraryUnderTest::LibraryUnderTest() {
    char scratch[] = "/tmp/muzyka-library-XXXXXX";
    // If this fails, root stays empty, nothing is built, and the destructor removes nothing.
    if (!mkdtemp(scratch)) return;
    root = scratch;
    library = root / "library";
    fs::create_directories(library / "Русское");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "state");
    kinoFile = (library / "Русское" / "Группа крови.mp3").string();
    bjorkFile = (library / "Björk - Jóga.mp3").string();
    bool made = WriteTaggedMp3(kinoFile, ToneMp3(KinoTone, 2), {"КИНО", "Группа крови", "Группа крови", 1}) &&
                WriteTaggedMp3(bjorkFile, ToneMp3(BjorkTone, 2), {"Björk", "Jóga", "Homogenic", 2}) &&
                WriteTaggedMp3((library / "Сплин - Выхода нет.mp3").string(), ToneMp3(550, 1), {}) &&
                WriteTaggedMp3((library / "Lonely.mp3").string(), ToneMp3(330, 1), {}) &&
                WriteTaggedMp3((root / "outside" / "Secret - Outside.mp3").string(), ToneMp3(880, 1), {});
    std::ofstream(library / "notes.mp3") << "not music at all\n";
    fs::create_directory_symlink(root / "outside", library / "link-out");
    fs::create_directory_symlink(library / "Русское", library / "link-in");
    AccountStore accounts((root / "state/accounts.sqlite").string());
    // If any file or the account could not be made, no index or server is started.
    if (!made || !accounts.Add(LibraryEmail, LibraryPassword)) return;
    StartLibrary(*this);
}

LibraryUnderTest::~LibraryUnderTest() {
    server.reset();
    index.reset();
    if (!root.empty()) fs::remove_all(root);
}

// Scans again, reopening the same database files under state.
ScanFigures LibraryUnderTest::Restart() { return StartLibrary(*this); }
