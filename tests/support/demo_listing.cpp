#include "demo_listing.h"

#include "../../app/program_state.h"
#include "../../platform/audio/audio.h"
#include "../../platform/gui/gui.h"
#include "../../search/search.h"
#include "gui_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Stops the service once every test has run, before the process ends: a request that still
// arrived while the process's static objects are torn down would meet the server's own parts
// half destroyed (the program's late requests, such as a login, are refused instead). The
// player's streams end first, or the service would wait for them to time out.
class StopServiceAtTheEnd : public ::testing::Environment {
  public:
    explicit StopServiceAtTheEnd(DemoService* service) : service(service) {}
    void TearDown() override {
        ShutdownAudio();
        service->Stop();
    }

  private:
    DemoService* service;
};

} // namespace

DemoService* StartProgramAgainstDemoService() {
    auto* service = new DemoService("demo.localhost");
    int port = service->Start();
    if (port <= 0) return nullptr;
    ::testing::AddGlobalTestEnvironment(new StopServiceAtTheEnd(service));
    EnsureProgramStarted("demo.localhost:" + std::to_string(port));
    return service;
}

int ListDemoTracksServing(DemoService& service, const std::vector<std::string>& fileBytes, const std::string& query) {
    std::vector<const DemoTrack*> tracks = MatchDemoTracks(query);
    for (std::size_t i = 0; i < tracks.size(); ++i)
        service.ServeAudioFile(tracks[i]->file, i < fileBytes.size() ? fileBytes[i] : std::string(), Behaviour::Normal);
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("muzyka-listing-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << DemoResultsPage(query, true);
    DeleteAllListRows(ResultsList);
    bool parsed = ParseResultsPage(path.string());
    std::filesystem::remove(path);
    return parsed ? ListRowCount(ResultsList) : 0;
}
