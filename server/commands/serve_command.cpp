// The serve command: a library's server (or the demo's), its faults when asked, HTTPS where the
// network can listen in, the walker of the library's folders, and the wait for a signal to stop.
#include "commands.h"

#include "command_line.h"
#include "serve_options.h"
#include "../accounts/accounts.h"
#include "../announce/network_announcement.h"
#include "../demo/demo_music.h"
#include "../demo/demo_service.h"
#include "../demo/mp3_encoder.h"
#include "../http/tls_identity.h"
#include "../library/music_library.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <signal.h>
#include <memory>
#include <string>
#include <thread>

namespace {

// Set once the main thread has taken a stop signal; read by the demo's composer.
std::atomic<bool> stopRequested{false};

// SIGINT and SIGTERM, blocked in every thread (those started later inherit it) and taken by the
// main thread alone when it waits for them: one that came early waits for it, and none is
// handled on another thread while the main thread sleeps on.
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Every open connection is a descriptor: as many as the system lets this process have.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The faults asked for, set on the demo or on the fault layer around a library's server: 0, or
// the usage error's status for a mode that does not exist.
template <class Faults> int SetFaults(const ServeOptions& options, Faults& faults) {
    for (const auto& [where, mode] : options.misbehaviours) {
        auto found = BehaviourNames().find(mode);
        if (found == BehaviourNames().end()) {
            std::string modes;
            for (const auto& name : BehaviourNames()) modes += " " + name.first;
            return UsageError("no such mode '" + mode + "'; one of:" + modes);
        }
        faults.Misbehave(where, found->second);
    }
    faults.MisbehaveOneHostIn(options.hostileEvery);
    if (!options.fileName.empty()) {
        // MPEG audio frames first, so that a player takes it for a track, then made-up bytes.
        std::size_t size = options.fileBytes;
        std::string frames = EncodeMp3(SineSamples(440, 0.5, 0.2, 44100, 2), 44100, 2, 128);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 2654435761u) >> 13);
        bytes.replace(0, std::min(size, frames.size()), frames, 0, std::min(size, frames.size()));
        faults.ServeAudioFile(options.fileName, std::move(bytes));
    }
    return 0;
}

bool FaultsAsked(const ServeOptions& options) {
    return !options.misbehaviours.empty() || options.hostileEvery > 0 || !options.fileName.empty();
}

// HTTPS wherever the network can listen in, unless told otherwise; plain HTTP on loopback (this
// machine alone) unless HTTPS is asked for. The key's pin when HTTPS; false after a failure, said.
bool ChooseTls(const ServeOptions& options, MusicServer& service, bool& tls, std::string& pin) {
    tls = !options.demo && !options.plainAsked &&
          (options.tlsAsked || !options.certificate.empty() || !IsLoopbackAddress(options.address));
    if (!tls) {
        if (!options.demo && !IsLoopbackAddress(options.address))
            std::fprintf(stderr,
                         "muzyka-server: plain HTTP on %s: passwords, sessions and music cross the network readable by anyone on it\n",
                         options.address.c_str());
        return true;
    }
    std::string error;
    TlsFiles files{options.certificate, options.key};
    if (options.certificate.empty() && !EnsureTlsFiles(options.state, options.domain, files, error)) {
        std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
        return false;
    }
    pin = PublicKeyPin(files.certificate, error);
    if (pin.empty() || !service.ServeTls(files.certificate, files.key)) {
        std::fprintf(stderr, "muzyka-server: %s\n", pin.empty() ? error.c_str() : service.listenError.c_str());
        return false;
    }
    return true;
}

// The summary line of a scan: "12 files left out (10 not audio, 2 damaged)" and the rest.
void ReportScan(const ServeOptions& options, const ScanFigures& figures) {
    std::string list;
    for (const std::string& folder : options.folders) list += (list.empty() ? "" : ", ") + folder;
    std::string failure = figures.writeError.empty() ? ""
                                                     : "; the index could not be written (" + figures.writeError +
                                                           "), trying again every " + std::to_string(MusicLibrary::RetrySeconds) + " s";
    std::string reasons;
    for (const auto& [reason, count] : figures.leftOutByReason) reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
    std::string leftOut = std::to_string(figures.leftOut) + " files left out" + (reasons.empty() ? "" : " (" + reasons + ")");
    if (figures.linksOut > 0) leftOut += ", " + std::to_string(figures.linksOut) + " links out of the folders";
    if (figures.foldersUnreadable > 0)
        leftOut += ", " + std::to_string(figures.foldersUnreadable) + " folders unreadable (" + figures.firstUnreadable + ")";
    std::fprintf(stderr, "muzyka-server: library %s: %lld tracks indexed, %s, %lld read, in %.2f s%s\n", list.c_str(),
                 static_cast<long long>(figures.tracks), leftOut.c_str(), static_cast<long long>(figures.reread), figures.seconds,
                 failure.c_str());
}

// Walks and watches the library's folders; a transcode of a file that changed or went is of no more use.
void StartLibrary(const ServeOptions& options, MusicLibrary& library, MusicServer& service) {
    library.tagEncoding = options.tagEncoding;
    if (TranscodeCache* cache = service.transcodeCache.get())
        library.fileChanged = [cache, kilobits = options.mp3Kilobits](const std::string& path, std::int64_t size, std::int64_t modified) {
            cache->Forget(TranscodeCache::Key(path, size, modified, kilobits));
        };
    library.report = [](const std::string& message) { std::fprintf(stderr, "muzyka-server: %s\n", message.c_str()); };
    library.StartWalker([&options](const ScanFigures& figures) { ReportScan(options, figures); });
}

// Listens, says where, starts the work that goes on beside the answers, and waits for a signal.
int Serve(const ServeOptions& options, MusicServer& service, MusicLibrary* library) {
    service.echoLog = true;
    bool tls = false;
    std::string pin;
    if (!ChooseTls(options, service, tls, pin)) return 1;
    RaiseDescriptorLimit();
    int bound = service.Start(options.port >= 0 ? options.port : options.demo ? 0 : DefaultLibraryPort, options.address);
    if (bound < 0) {
        std::fprintf(stderr, "muzyka-server: %s\n", service.listenError.c_str());
        return 1;
    }
    std::printf("port %d\n", bound);
    std::fflush(stdout);
    std::fprintf(stderr, "muzyka-server: listening on %s:%d for %s%s\n", options.address.c_str(), bound, options.domain.c_str(),
                 tls ? (" over HTTPS, key " + pin).c_str() : "");
    // A library's server that the network can reach is announced there; the demo and a server
    // of this machine alone are not.
    NetworkAnnouncement announcement;
    std::string why;
    if (library && !IsLoopbackAddress(options.address) &&
        !announcement.Start(bound, {options.domain, tls, pin}, why, [](const std::string& message) {
            std::fprintf(stderr, "muzyka-server: %s\n", message.c_str());
        }))
        std::fprintf(stderr, "muzyka-server: not announced on the network (DNS-SD): no Avahi daemon answers (%s)\n", why.c_str());
    // The demo's music composed before anyone asks, shortest pieces first; a stop waits for the
    // piece at hand, so that nothing is composed while the process ends.
    std::thread composer;
    if (library) StartLibrary(options, *library, service);
    else
        composer = std::thread([] {
            for (std::size_t piece = 0; piece < DemoPieces().size() && !stopRequested; ++piece) DemoPieceMp3(int(piece));
        });
    sigset_t signals = StopSignals();
    int taken = 0;
    sigwait(&signals, &taken);
    stopRequested = true;
    service.Stop();
    if (composer.joinable()) composer.join();
    return 0;
}

int ServeDemo(const ServeOptions& options) {
    DemoService service(options.domain);
    if (int failed = SetFaults(options, service)) return failed;
    return Serve(options, service, nullptr);
}

int ServeLibrary(const ServeOptions& options) {
    if (PrepareStateFolder(options.state).empty()) return 1;
    KeepStatePrivate(options.state);
    MusicLibrary library(options.folders, options.state + "/library.sqlite");
    if (!library.Opened()) {
        std::fprintf(stderr, "muzyka-server: cannot open the index in %s: %s\n", options.state.c_str(), library.Error().c_str());
        return 1;
    }
    MusicServer service(options.domain, library, std::make_unique<AccountStore>(options.state + "/accounts.sqlite"),
                        Access::SessionRequired);
    service.mp3Kilobits = options.mp3Kilobits;
    if (options.cacheBytes > 0) service.transcodeCache = std::make_unique<TranscodeCache>(options.state + "/transcodes", options.cacheBytes);
    // A library's server goes through the fault layer only when faults are asked for.
    std::unique_ptr<FaultLayer> faults;
    if (FaultsAsked(options)) {
        faults = std::make_unique<FaultLayer>(service);
        if (int failed = SetFaults(options, *faults)) return failed;
    }
    int status = Serve(options, service, &library);
    service.Stop(); // before the layer goes
    return status;
}

} // namespace

int ServeCommand(int argc, char** argv) {
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any thread starts
    ServeOptions options;
    if (int status = ReadServeOptions(argc, argv, options); status >= 0) return status;
    return options.demo ? ServeDemo(options) : ServeLibrary(options);
}
