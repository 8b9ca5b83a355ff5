// demo_service [--domain DOMAIN] [--port PORT] [--file NAME MEGABYTES] [--page MODE]
//              [--streams MODE]: serves the demo service on 127.0.0.1 and prints "port N" once
// it listens; ends on SIGINT or SIGTERM. --file serves that many megabytes of made-up bytes as
// the track file NAME (for the download benchmark). --page and --streams make the search host
// and the catalogue's music misbehave, to try the player against a bad server.
#include "demo_music.h"
#include "demo_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

const std::map<std::string, PageBehaviour> PageModes = {
    {"normal", PageBehaviour::Normal},          {"never-answer", PageBehaviour::NeverAnswer},
    {"drip", PageBehaviour::Drip},              {"gzip", PageBehaviour::GzipUnasked},
    {"oversized", PageBehaviour::Oversized},    {"redirect-ftp", PageBehaviour::RedirectToFtp},
};
const std::map<std::string, StreamBehaviour> StreamModes = {
    {"whole", StreamBehaviour::Whole},          {"stall", StreamBehaviour::StallBeforeFirstByte},
    {"cut", StreamBehaviour::CutHalfway},       {"pause", StreamBehaviour::PauseHalfway},
    {"no-length", StreamBehaviour::NoContentLength}, {"half-after-first", StreamBehaviour::HalfAfterFirst},
    {"slowly", StreamBehaviour::Slowly},        {"empty", StreamBehaviour::EmptyBody},
};

template <typename Mode> bool Choose(const std::map<std::string, Mode>& modes, const char* name, std::atomic<Mode>& into) {
    auto found = modes.find(name);
    if (found == modes.end()) {
        std::fprintf(stderr, "demo service: no such mode '%s'; one of:", name);
        for (const auto& mode : modes) std::fprintf(stderr, " %s", mode.first.c_str());
        std::fprintf(stderr, "\n");
        return false;
    }
    into = found->second;
    return true;
}

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }
} // namespace

int main(int argc, char** argv) {
    std::string domain = "demo.localhost";
    int port = 0;
    std::string fileName;
    std::size_t fileBytes = 0;
    const char* pageMode = "normal";
    const char* streamMode = "whole";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--domain")) domain = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--page")) pageMode = argv[i + 1];
        else if (!std::strcmp(argv[i], "--streams")) streamMode = argv[i + 1];
        else if (!std::strcmp(argv[i], "--file") && i + 2 < argc) {
            fileName = argv[i + 1];
            fileBytes = std::size_t(std::atol(argv[i + 2])) << 20;
            ++i;
        }
    }
    DemoService service(domain);
    if (!Choose(PageModes, pageMode, service.pageBehaviour) || !Choose(StreamModes, streamMode, service.catalogueBehaviour))
        return 2;
    if (!fileName.empty()) {
        std::string bytes(fileBytes, '\0');
        for (std::size_t i = 0; i < fileBytes; ++i) bytes[i] = char((i * 2654435761u) >> 13);
        service.ServeAudioFile(fileName, std::move(bytes));
    }
    service.echoLog = true;
    int bound = service.Start(port);
    if (bound < 0) {
        std::fprintf(stderr, "demo service: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("port %d\n", bound);
    std::fflush(stdout);
    // Composes the music before anyone asks, shortest pieces first.
    std::thread([] {
        for (std::size_t piece = 0; piece < DemoPieces().size(); ++piece) DemoPieceMp3(int(piece));
    }).detach();
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    while (!stopRequested) pause();
    service.Stop();
    return 0;
}
