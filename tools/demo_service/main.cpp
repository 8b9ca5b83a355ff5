// demo_service [--domain DOMAIN] [--port PORT] [--file NAME MEGABYTES] [--page MODE]
//              [--streams MODE] [--fault WHERE=MODE]... [--hostile-hosts N]: serves the demo
// service on 127.0.0.1 and prints "port N" once it listens; ends on SIGINT or SIGTERM. --file serves that many megabytes
// of made-up bytes as the track file NAME (for the download benchmark). --fault makes the
// requests whose host and path hold WHERE misbehave in MODE, to try the player against a bad
// server; --page MODE is --fault /gsearch.php=MODE and --streams MODE is --fault /audio/=MODE.
// --hostile-hosts N makes one stream host in N answer each request with a fault in turn.
#include "demo_music.h"
#include "demo_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <thread>
#include <unistd.h>

namespace {

// "WHERE=MODE": the requests whose host and path hold WHERE answered in that mode.
bool ChooseMisbehaviour(DemoService& service, const std::string& where, const std::string& mode) {
    auto found = BehaviourNames().find(mode);
    if (found == BehaviourNames().end()) {
        std::fprintf(stderr, "demo service: no such mode '%s'; one of:", mode.c_str());
        for (const auto& name : BehaviourNames()) std::fprintf(stderr, " %s", name.first.c_str());
        std::fprintf(stderr, "\n");
        return false;
    }
    service.Misbehave(where, found->second);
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
    std::vector<std::pair<std::string, std::string>> misbehaviours; // where, mode
    int hostileEvery = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--domain")) domain = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--page")) misbehaviours.emplace_back("/gsearch.php", argv[i + 1]);
        else if (!std::strcmp(argv[i], "--streams")) misbehaviours.emplace_back("/audio/", argv[i + 1]);
        else if (!std::strcmp(argv[i], "--hostile-hosts")) hostileEvery = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--fault") && std::strchr(argv[i + 1], '=')) {
            std::string rule = argv[i + 1];
            misbehaviours.emplace_back(rule.substr(0, rule.find('=')), rule.substr(rule.find('=') + 1));
        }
        else if (!std::strcmp(argv[i], "--file") && i + 2 < argc) {
            fileName = argv[i + 1];
            fileBytes = std::size_t(std::atol(argv[i + 2])) << 20;
            ++i;
        }
    }
    DemoService service(domain);
    for (const auto& [where, mode] : misbehaviours)
        if (!ChooseMisbehaviour(service, where, mode)) return 2;
    service.MisbehaveOneHostIn(hostileEvery);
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
