// muzyka-server: serves music to Muzyka in the form of the service it was written for.
//   muzyka-server --library DIR [--library DIR ...] [--listen ADDRESS:PORT] [--domain NAME] [--state DIR]
//   muzyka-server --demo [--listen ADDRESS:PORT | --port PORT] [--domain NAME] [faults]
//   muzyka-server account add|passwd|remove EMAIL [--state DIR], account list [--state DIR]
//   muzyka-server fingerprint [--state DIR] [--domain NAME] [--certificate FILE]
// Prints "port N" on standard output once it listens, and a line a request on standard error;
// ends on SIGINT or SIGTERM.
#include "accounts.h"
#include "demo/demo_music.h"
#include "demo/demo_service.h"
#include "demo/mp3_encoder.h"
#include "library/music_library.h"
#include "password_prompt.h"
#include "tls_identity.h"
#include "transcode/mp3_transcoder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef MUZYKA_VERSION
#define MUZYKA_VERSION "0.1.0"
#endif

namespace {

constexpr const char* DefaultDomain = "muzyka.home.arpa";
constexpr int DefaultLibraryPort = 8470;

void PrintUsage() {
    std::printf(
        "Usage: muzyka-server --library DIR [--library DIR ...] [--listen ADDRESS:PORT] [--domain NAME] [--state DIR]\n"
        "                    [--mp3-bitrate N] [--cache-size SIZE] [--tag-encoding auto|windows-1251|latin-1]\n"
        "                    [--certificate FILE --key FILE] [--plain-http | --tls]\n"
        "       muzyka-server --demo [--listen ADDRESS:PORT] [--domain NAME] [--fault WHERE=MODE ...]\n"
        "       muzyka-server account add EMAIL [--state DIR]   (asks for the password twice on a terminal;\n"
        "                         from a pipe, the first line of standard input)\n"
        "       muzyka-server account passwd EMAIL [--state DIR]   (likewise; the account's sessions end)\n"
        "       muzyka-server account remove EMAIL [--state DIR]   (its sessions end)\n"
        "       muzyka-server account list [--state DIR]\n"
        "       muzyka-server fingerprint [--state DIR] [--domain NAME] [--certificate FILE]\n"
        "                         (the pin of the server's key, for the players' settings)\n"
        "Serves the music of your folders to Muzyka, searched by performer, title and album.\n\n"
        "  --library DIR          a music folder, watched for changes while the server runs\n"
        "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:%d; 0.0.0.0:%d for the whole network)\n"
        "  --domain NAME          the domain the hosts are named under (default %s)\n"
        "  --state DIR            where the index and the accounts live\n"
        "                         (default $XDG_STATE_HOME/muzyka-server, ~/.local/state/muzyka-server)\n"
        "  --mp3-bitrate N        tracks that are no MP3 (FLAC, AAC, Ogg, ...) go out as MP3 of N kb/s\n"
        "                         (default 192), made on the way\n"
        "  --cache-size SIZE      how much of the state folder keeps finished MP3s made so (default 2G)\n"
        "  --tag-encoding E       how tags stored as Latin-1 are read: auto (the default) reads them as\n"
        "                         Windows-1251 where they look like it, as old Russian collections hold\n"
        "  --certificate FILE, --key FILE\n"
        "                         the PEM certificate and key to serve HTTPS with (default: made at the\n"
        "                         first start in the state folder, an ECDSA P-256 key signed by itself)\n"
        "  --plain-http           plain HTTP on an address of the network (HTTPS is the default there;\n"
        "                         passwords and sessions would cross the network readable)\n"
        "  --tls                  HTTPS on a loopback address too (plain HTTP is the default there)\n"
        "  --demo                 the demo's composed music and built-in account instead of a library\n"
        "                         (on a free port unless --listen or --port says otherwise)\n"
        "  --fault WHERE=MODE     answer the requests whose host and path hold WHERE in MODE, to try a\n"
        "                         player against a bad server; --page MODE and --streams MODE are short\n"
        "                         for /gsearch.php and /audio/; --hostile-hosts N: one stream host in N\n"
        "                         answers with a fault per request in turn\n"
        "  --file NAME MEGABYTES  serve that many megabytes (a tone's first frames, then made-up bytes)\n"
        "                         as the track file NAME\n"
        "  --help, --version\n",
        DefaultLibraryPort, DefaultLibraryPort, DefaultDomain);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "muzyka-server: %s (try --help)\n", message.c_str());
    return 2;
}

std::string DefaultStateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/muzyka-server";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/state/muzyka-server";
}

// The state folder made when missing, private to the user; "" with a message when it cannot be.
std::string PrepareStateFolder(const std::string& folder) {
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "muzyka-server: cannot make the state folder %s\n", folder.c_str());
        return {};
    }
    chmod(folder.c_str(), 0700);
    return folder;
}

// "2G", "500M", "64K" or bytes.
bool ParseSize(const std::string& text, std::uint64_t& bytes) {
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    std::string unit = end;
    int shift = unit.empty() ? 0 : unit == "K" || unit == "k" ? 10 : unit == "M" || unit == "m" ? 20 : unit == "G" || unit == "g" ? 30 : -1;
    if (shift < 0) return false;
    bytes = std::uint64_t(number) << shift;
    return true;
}

bool SplitListen(const std::string& listen, std::string& address, int& port) {
    std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon + 1 >= listen.size()) return false;
    address = listen.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    char* end = nullptr;
    long number = std::strtol(listen.c_str() + colon + 1, &end, 10);
    if (*end || number < 0 || number > 65535 || address.empty()) return false;
    port = int(number);
    return true;
}

// The state's files are the owner's alone: what is made from now on (the index's journal, the
// transcodes), and what an earlier version left readable.
void KeepStatePrivate(const std::string& state) {
    umask(077);
    for (const char* name : {"accounts.sqlite", "accounts.sqlite-wal", "accounts.sqlite-shm", "accounts.sqlite-journal",
                             "library.sqlite", "library.sqlite-wal", "library.sqlite-shm"})
        chmod((state + "/" + name).c_str(), 0600);
}

int AccountCommand(int argc, char** argv) {
    std::string state = DefaultStateFolder(), action, email;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--state") {
            if (i + 1 >= argc) return UsageError("--state needs a folder");
            state = argv[++i];
        } else if (argument.starts_with("-")) return UsageError("unknown option '" + argument + "'");
        else if (action.empty()) action = argument;
        else if (email.empty()) email = argument;
        else return UsageError("one e-mail address at a time");
    }
    bool needsEmail = action != "list";
    if ((action != "add" && action != "remove" && action != "passwd" && action != "list") || needsEmail == email.empty())
        return UsageError("account add EMAIL, account passwd EMAIL, account remove EMAIL or account list");
    if (PrepareStateFolder(state).empty()) return 1;
    KeepStatePrivate(state);
    AccountStore accounts(state + "/accounts.sqlite");
    if (action == "list") {
        for (const std::string& each : accounts.List()) std::printf("%s\n", each.c_str());
        return accounts.error.empty() ? 0 : 1;
    }
    if (action == "remove") {
        if (!accounts.Remove(email)) {
            std::fprintf(stderr, "muzyka-server: cannot remove %s: %s\n", email.c_str(), accounts.error.c_str());
            return 1;
        }
        std::fprintf(stderr, "muzyka-server: removed %s\n", email.c_str());
        return 0;
    }
    if (!LooksLikeEmail(email)) return UsageError("'" + email + "' is no e-mail address (something@something)");
    std::vector<std::string> existing = accounts.List();
    bool exists = std::find(existing.begin(), existing.end(), email) != existing.end();
    if (action == "add" && exists) {
        std::fprintf(stderr, "muzyka-server: %s exists, use account passwd\n", email.c_str());
        return 1;
    }
    if (action == "passwd" && !exists) {
        std::fprintf(stderr, "muzyka-server: there is no account %s (account list shows them)\n", email.c_str());
        return 1;
    }
    std::string password, error;
    if (!ReadNewPassword(email, password, error)) {
        std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
        return 1;
    }
    bool done = action == "add" ? accounts.Add(email, password) : accounts.ChangePassword(email, password);
    if (!done) {
        std::fprintf(stderr, "muzyka-server: cannot %s %s: %s\n", action == "add" ? "add" : "change the password of", email.c_str(),
                     accounts.error.c_str());
        return 1;
    }
    // A running server sees the change at its next request: the account's sessions end.
    std::fprintf(stderr, "muzyka-server: %s %s\n", action == "add" ? "added" : "changed the password of", email.c_str());
    return 0;
}

// Only this machine can reach an address of the loopback network.
bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Prints the pin of the key the server serves HTTPS with, making the certificate when there is none.
int FingerprintCommand(int argc, char** argv) {
    std::string state = DefaultStateFolder(), domain = DefaultDomain, certificate;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option != "--state" && option != "--domain" && option != "--certificate") return UsageError("unknown option '" + option + "'");
        if (i + 1 >= argc || !argv[i + 1][0]) return UsageError(option + " needs a value");
        (option == "--state" ? state : option == "--domain" ? domain : certificate) = argv[++i];
    }
    std::string error;
    if (certificate.empty()) {
        if (PrepareStateFolder(state).empty()) return 1;
        TlsFiles files;
        if (!EnsureTlsFiles(state, domain, files, error)) {
            std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
            return 1;
        }
        certificate = files.certificate;
    }
    std::string pin = PublicKeyPin(certificate, error);
    if (pin.empty()) {
        std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", pin.c_str());
    return 0;
}

// Every open connection is a descriptor: as many as the system lets this process have.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "account")) return AccountCommand(argc, argv);
    if (argc > 1 && !std::strcmp(argv[1], "fingerprint")) return FingerprintCommand(argc, argv);
    std::string domain = DefaultDomain, state = DefaultStateFolder(), address = "127.0.0.1";
    int port = -1;
    bool demo = false, tlsAsked = false, plainAsked = false;
    std::string certificate, key;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> misbehaviours; // where, mode
    int hostileEvery = 0;
    std::string fileName;
    std::size_t fileBytes = 0;
    TagEncoding tagEncoding = TagEncoding::Auto;
    int mp3Kilobits = 192;
    std::uint64_t cacheBytes = std::uint64_t(2) << 30;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            PrintUsage();
            return 0;
        }
        if (option == "--version") {
            std::printf("muzyka-server %s\n", MUZYKA_VERSION);
            return 0;
        }
        if (option == "--demo" || option == "--plain-http" || option == "--tls") {
            (option == "--demo" ? demo : option == "--tls" ? tlsAsked : plainAsked) = true;
            continue;
        }
        bool takesValue = option == "--library" || option == "--listen" || option == "--domain" || option == "--state" ||
                          option == "--port" || option == "--page" || option == "--streams" || option == "--fault" ||
                          option == "--hostile-hosts" || option == "--file" || option == "--tag-encoding" ||
                          option == "--mp3-bitrate" || option == "--cache-size" || option == "--certificate" || option == "--key";
        if (!takesValue) return UsageError("unknown option '" + option + "'");
        if (i + 1 >= argc || !argv[i + 1][0]) return UsageError(option + " needs a value");
        std::string value = argv[++i];
        if (option == "--library") folders.push_back(value);
        else if (option == "--listen") {
            if (!SplitListen(value, address, port)) return UsageError("--listen takes ADDRESS:PORT");
        } else if (option == "--domain") domain = value;
        else if (option == "--state") state = value;
        else if (option == "--certificate") certificate = value;
        else if (option == "--key") key = value;
        else if (option == "--port") port = std::atoi(value.c_str());
        else if (option == "--page") misbehaviours.emplace_back("/gsearch.php", value);
        else if (option == "--streams") misbehaviours.emplace_back("/audio/", value);
        else if (option == "--mp3-bitrate") {
            mp3Kilobits = std::atoi(value.c_str());
            if (!Mp3Transcoder::KnownBitRate(mp3Kilobits)) return UsageError("--mp3-bitrate takes one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320");
        } else if (option == "--cache-size") {
            if (!ParseSize(value, cacheBytes)) return UsageError("--cache-size takes a size: 2G, 500M, 0 for none");
        } else if (option == "--tag-encoding") {
            if (!ParseTagEncoding(value, tagEncoding)) return UsageError("--tag-encoding takes windows-1251, latin-1 or auto");
        } else if (option == "--hostile-hosts") hostileEvery = std::atoi(value.c_str());
        else if (option == "--fault") {
            if (value.find('=') == std::string::npos) return UsageError("--fault takes WHERE=MODE");
            misbehaviours.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
        } else if (option == "--file") {
            if (i + 1 >= argc) return UsageError("--file needs a name and a size in megabytes");
            fileName = value;
            fileBytes = std::size_t(std::atol(argv[++i])) << 20;
        }
    }
    if (demo == !folders.empty()) return UsageError(demo ? "--demo serves no library" : "give a music folder with --library DIR, or --demo");
    if (tlsAsked && plainAsked) return UsageError("--tls or --plain-http, not both");
    if (certificate.empty() != key.empty()) return UsageError("--certificate and --key go together");
    if (demo && (tlsAsked || !certificate.empty())) return UsageError("the demo serves plain HTTP");
    for (const std::string& folder : folders)
        if (!std::filesystem::is_directory(folder)) {
            std::fprintf(stderr, "muzyka-server: %s is no folder\n", folder.c_str());
            return 1;
        }

    std::unique_ptr<MusicLibrary> library;
    std::unique_ptr<MusicServer> service;
    if (demo) {
        service = std::make_unique<DemoService>(domain);
    } else {
        if (PrepareStateFolder(state).empty()) return 1;
        KeepStatePrivate(state);
        library = std::make_unique<MusicLibrary>(folders, state + "/library.sqlite");
        if (!library->Opened()) {
            std::fprintf(stderr, "muzyka-server: cannot open the index in %s: %s\n", state.c_str(), library->Error().c_str());
            return 1;
        }
        service = std::make_unique<MusicServer>(domain, *library, std::make_unique<AccountStore>(state + "/accounts.sqlite"),
                                                Access::SessionRequired);
        service->mp3Kilobits = mp3Kilobits;
        if (cacheBytes > 0) service->transcodeCache = std::make_unique<TranscodeCache>(state + "/transcodes", cacheBytes);
    }
    for (const auto& [where, mode] : misbehaviours) {
        auto found = BehaviourNames().find(mode);
        if (found == BehaviourNames().end()) {
            std::string modes;
            for (const auto& name : BehaviourNames()) modes += " " + name.first;
            return UsageError("no such mode '" + mode + "'; one of:" + modes);
        }
        service->Misbehave(where, found->second);
    }
    service->MisbehaveOneHostIn(hostileEvery);
    if (!fileName.empty()) {
        // MPEG audio frames first, so that a player takes it for a track, then made-up bytes.
        std::string frames = EncodeMp3(SineSamples(440, 0.5, 0.2, 44100, 2), 44100, 2, 128);
        std::string bytes(fileBytes, '\0');
        for (std::size_t i = 0; i < fileBytes; ++i) bytes[i] = char((i * 2654435761u) >> 13);
        bytes.replace(0, std::min(fileBytes, frames.size()), frames, 0, std::min(fileBytes, frames.size()));
        service->ServeAudioFile(fileName, std::move(bytes));
    }
    service->echoLog = true;
    if (port < 0) port = demo ? 0 : DefaultLibraryPort;
    // HTTPS wherever the network can listen in, unless told otherwise; plain HTTP on loopback
    // (this machine alone) unless HTTPS is asked for.
    bool tls = !demo && !plainAsked && (tlsAsked || !certificate.empty() || !IsLoopbackAddress(address));
    std::string pin;
    if (tls) {
        std::string error;
        TlsFiles files{certificate, key};
        if (certificate.empty() && !EnsureTlsFiles(state, domain, files, error)) {
            std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
            return 1;
        }
        pin = PublicKeyPin(files.certificate, error);
        if (pin.empty() || !service->ServeTls(files.certificate, files.key)) {
            std::fprintf(stderr, "muzyka-server: %s\n", pin.empty() ? error.c_str() : service->listenError.c_str());
            return 1;
        }
    } else if (!demo && !IsLoopbackAddress(address)) {
        std::fprintf(stderr, "muzyka-server: plain HTTP on %s: passwords, sessions and music cross the network readable by anyone on it\n",
                     address.c_str());
    }
    RaiseDescriptorLimit();
    int bound = service->Start(port, address);
    if (bound < 0) {
        std::fprintf(stderr, "muzyka-server: %s\n", service->listenError.c_str());
        return 1;
    }
    std::printf("port %d\n", bound);
    std::fflush(stdout);
    std::fprintf(stderr, "muzyka-server: listening on %s:%d for %s%s\n", address.c_str(), bound, domain.c_str(),
                 tls ? (" over HTTPS, key " + pin).c_str() : "");
    if (demo) {
        // Composes the music before anyone asks, shortest pieces first.
        std::thread([] {
            for (std::size_t piece = 0; piece < DemoPieces().size(); ++piece) DemoPieceMp3(int(piece));
        }).detach();
    } else {
        library->tagEncoding = tagEncoding;
        // A transcode of a file that changed or went is of no more use.
        if (TranscodeCache* cache = service->transcodeCache.get())
            library->fileChanged = [cache, mp3Kilobits](const std::string& path, std::int64_t size, std::int64_t modified) {
                cache->Forget(TranscodeCache::Key(path, size, modified, mp3Kilobits));
            };
        library->report = [](const std::string& message) { std::fprintf(stderr, "muzyka-server: %s\n", message.c_str()); };
        library->StartWalker([&folders](const ScanFigures& figures) {
            std::string list;
            for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
            std::string failure = figures.writeError.empty() ? ""
                                                             : "; the index could not be written (" + figures.writeError +
                                                                   "), trying again every " +
                                                                   std::to_string(MusicLibrary::RetrySeconds) + " s";
            // "12 files left out (10 not audio, 2 damaged)"
            std::string reasons;
            for (const auto& [reason, count] : figures.leftOutByReason)
                reasons += (reasons.empty() ? "" : ", ") + std::to_string(count) + " " + reason;
            std::string leftOut = std::to_string(figures.leftOut) + " files left out" + (reasons.empty() ? "" : " (" + reasons + ")");
            if (figures.linksOut > 0) leftOut += ", " + std::to_string(figures.linksOut) + " links out of the folders";
            std::fprintf(stderr, "muzyka-server: library %s: %lld tracks indexed, %s, %lld read, in %.2f s%s\n", list.c_str(),
                         static_cast<long long>(figures.tracks), leftOut.c_str(), static_cast<long long>(figures.reread),
                         figures.seconds, failure.c_str());
        });
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    while (!stopRequested) pause();
    service->Stop();
    return 0;
}
