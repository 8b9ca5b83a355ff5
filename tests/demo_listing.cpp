/*
 * Test helpers that start the program against a local demo service, serve the tracks matching a
 * query, and count the rows the program lists from that query's results page.
 */
#include "demo_listing.h"

#include "../app/program_state.h"
#include "../platform/gui.h"
#include "../search/search.h"
#include "gui_fixture.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

DemoService* StartProgramAgainstDemoService() {
    auto* service = new DemoService("demo.localhost");
    int port = service->Start();
    if (port <= 0) return nullptr;
    EnsureProgramStarted("demo.localhost:" + std::to_string(port));
    return service;
}

int ListDemoTracksServing(DemoService& service, const std::vector<std::string>& fileBytes) {
    const std::string query = "Depeche Mode Remix";
    std::vector<const DemoTrack*> tracks = MatchDemoTracks(query);
    for (std::size_t i = 0; i < tracks.size(); ++i)
        service.ServeAudioFile(tracks[i]->file, i < fileBytes.size() ? fileBytes[i] : std::string(), Behaviour::Normal);
    // The process id in the name keeps test runs running at the same time from sharing one file.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("muzyka-listing-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << DemoResultsPage(query, true);
    DeleteAllListRows(ResultsList);
    bool parsed = ParseResultsPage(path.string());
    std::filesystem::remove(path);
    // A page that fails to parse counts as zero rows.
    return parsed ? ListRowCount(ResultsList) : 0;
}
