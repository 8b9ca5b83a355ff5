// How fast a large results page is parsed: the line reader, the three tests and the list rows.
// "results_parse_bench memory MEGABYTES" instead reports how much memory the parse takes for a
// page with one line of that size, of each kind, each parsed in a fresh process.
#include "../app/core.h"
#include "../app/program_state.h"
#include "../platform/gui/gui.h"
#include "../platform/web/web.h"
#include "../search/search.h"
#include "../server/demo/demo_service.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string WriteLargePage() {
    // The demo's markup for every track of the catalogue, repeated to about 2 MB.
    std::string page;
    std::string one = DemoResultsPage("e", true);
    while (page.size() < 2'000'000) page += one;
    std::filesystem::path path = std::filesystem::temp_directory_path() / "muzyka-bench-page.html";
    std::ofstream(path, std::ios::binary) << page;
    return path.string();
}

void ParseLargePage(benchmark::State& state) {
    static std::string path = WriteLargePage();
    std::size_t bytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        DeleteAllListRows(ResultsList);
        ParseResultsPage(path);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
BENCHMARK(ParseLargePage)->Unit(benchmark::kMillisecond);

void CleanTitles(benchmark::State& state) {
    std::string title = "<span class=\"match\">Depeche</span> Mode &#8211; Enjoy &quot;The&quot; Silence &#8230;";
    for (auto _ : state) benchmark::DoNotOptimize(CleanMarkup(title));
    state.SetBytesProcessed(std::int64_t(state.iterations() * title.size()));
}
BENCHMARK(CleanTitles);

// One search on loopback as the click runs it: the fetch with the session, the parse, the rows.
void SearchRoundTrip(benchmark::State& state) {
    DemoService service("demo.localhost");
    int port = service.Start();
    std::string saved = ServiceDomain;
    ServiceDomain = "demo.localhost:" + std::to_string(port);
    URLDownloadToFileA("http://login." + ServiceDomain + "/?act=login&email=" + DemoLoginEmail + "&pass=" +
                           DemoLoginPassword + "&expire=&vk =",
                       ResultsPageFilePath());
    for (auto _ : state) RunSearch(BuildSearchAddress("Depeche Mode Remix"));
    state.counters["rows"] = ListRowCount(ResultsList);
    ServiceDomain = saved;
}
BENCHMARK(SearchRoundTrip)->Unit(benchmark::kMillisecond);

// A page of the demo's rows around one line of the given size and kind.
std::string LongLinePage(const std::string& kind, std::size_t size) {
    std::string fill(size, kind == "address" ? 'f' : 'x');
    std::string line;
    if (kind == "plain") line = fill;
    if (kind == "address") line = "<img class=\"playimg\" onclick=\"operate(1,51,620,'" + fill + "',222);\">";
    if (kind == "title") line = "<div class=\"performer\"><b><a href='/q' onclick='s(this);'>A</a></b> &#8211; " + fill + "</span></div>";
    if (kind == "duration") line = "<div class=\"duration\">" + fill + "</div>";
    std::string page = DemoResultsPage("e", true);
    return page.substr(0, page.size() / 2) + line + "\n" + page.substr(page.size() / 2);
}

long ResidentKilobytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm && std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    if (statm) std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// In a fresh process: the peak resident memory the parse of the page adds to what was resident.
int ParseAndReportGrowth(const char* path) {
    long before = ResidentKilobytes();
    ParseResultsPage(path);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss - before);
    return 0;
}

int ReportMemory(const char* program, int megabytes) {
    std::size_t size = std::size_t(megabytes) << 20;
    std::printf("line of %d MiB: peak growth of the parse, in MiB and in lines\n", megabytes);
    for (const char* kind : {"plain", "address", "title", "duration"}) {
        std::filesystem::path path = std::filesystem::temp_directory_path() / "muzyka-bench-long-line.html";
        std::ofstream(path, std::ios::binary) << LongLinePage(kind, size);
        std::string command = std::string(program) + " memory-of " + path.string();
        FILE* child = popen(command.c_str(), "r");
        long kilobytes = -1;
        if (!child || std::fscanf(child, "%ld", &kilobytes) != 1) kilobytes = -1;
        if (child) pclose(child);
        std::printf("%-9s %7.1f MiB  %4.2f lines\n", kind, kilobytes / 1024.0, kilobytes * 1024.0 / double(size));
        std::filesystem::remove(path);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ServiceDomain = "offline.localhost:9";
    if (argc == 3 && std::strcmp(argv[1], "memory") == 0) return ReportMemory(argv[0], std::atoi(argv[2]));
    InitialiseGui(argc, argv);
    RunStartUp();
    if (argc == 3 && std::strcmp(argv[1], "memory-of") == 0) return ParseAndReportGrowth(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
