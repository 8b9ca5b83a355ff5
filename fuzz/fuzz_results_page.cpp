// The results-page parse on any page: the list gets no more than the table's 112 rows, and
// row i shows index i and its spaces first, whatever the page holds. (The title after them is
// the one at index i when the row's duration line came, which a later line may replace.)
#include "../app/program_state.h"
#include "../platform/gui/gui.h"
#include "../search/search.h"
#include "../ui/main_window.h"
#include "scratch_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_results_page";
    static char* argv[] = {name, nullptr};
    InitialiseGui(argc, argv);
    OpenMainWindow();
    CreateResultsList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = WriteScratchFile("page", data, size);
    if (path.empty()) return 0;
    for (int i = 0; i < TrackTableSize; ++i) TrackUrls[i].clear(), TrackTitles[i].clear();
    DeleteAllListRows(ResultsList);
    if (!ParseResultsPage(path)) std::abort(); // a regular file that reads to its end
    int rows = ListRowCount(ResultsList);
    if (rows > TrackTableSize) std::abort();
    for (int row = 0; row < rows; ++row) {
        std::string start = std::to_string(row) + (row < 10 ? "      " : "    ");
        if (ListCellText(ResultsList, row, 0).compare(0, start.size(), start) != 0) std::abort();
    }
    return 0;
}
