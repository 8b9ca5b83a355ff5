// The library server's figures, beside mpd where it has one:
//   library_bench scan DIR STATE                  the first scan (or the rescan, when STATE holds an index)
//   library_bench search DIR STATE TRACKS MPDPORT 1,000 varied queries through HTTP, and the same
//                                                 to mpd ("search any") on its port when not 0
//   library_bench tls-search DIR STATE TRACKS     1,000 varied queries to the same library over
//                                                 HTTPS and over plain HTTP, a connection each kept
//                                                 open, in turn
//   library_bench login-spray DIR STATE TRACKS    1,000 varied queries through HTTP while 40 client
//                                                 addresses send logins with made-up e-mails, each
//                                                 as soon as its last was answered
//   library_bench stream PORT PID CLIENTS SECONDS [QUERY KILOBITS]
//                                                 clients streaming the track "big" (or QUERY's) at
//                                                 128 kb/s (or KILOBITS) from the muzyka-server PID at
//                                                 PORT (account bench@muzyka.example): its CPU a
//                                                 client and its resident memory
#include "../server/accounts/accounts.h"
#include "../server/library/music_library.h"
#include "../server/service/music_server.h"
#include "../server/service/results_page.h"
#include "../server/text/text_forms.h"
#include "../server/http/tls_identity.h"
#include "music_words.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* Email = "bench@muzyka.example";
constexpr const char* Password = "bench password";
const std::string Domain = "muzyka.home.arpa";

// Converts a steady-clock interval to fractional milliseconds, so sub-millisecond queries keep
// their precision in the figures.
double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Takes the times by value and sorts that copy, so the caller's order, which matches its queries,
// stays intact. The median is at index size/2 and p99 at size*99/100: with 1000 times these are
// 500 and 990. The vector must not be empty. A negative found leaves out the tracks-a-query
// figure.
void PrintLatencies(const char* who, std::vector<double> times, double found) {
    std::sort(times.begin(), times.end());
    std::printf("%-14s median %.3f ms, p99 %.3f ms, max %.3f ms", who, times[times.size() / 2], times[times.size() * 99 / 100],
                times.back());
    if (found >= 0) std::printf(", %.1f tracks a query", found);
    std::printf("\n");
}

// Logs in with the bench account through the "login." host of the domain. Returns only the
// cookie's name=value part, cut at the first ';'. Returns an empty string when there is no answer
// or no Set-Cookie header; callers treat that as a failed login.
std::string Login(httplib::Client& client) {
    auto answer = client.Get("/?act=login&email=" + httplib::detail::encode_query_param(Email) +
                                 "&pass=" + httplib::detail::encode_query_param(Password) + "&expire=&vk%20=",
                             {{"Host", "login." + Domain}});
    if (!answer || !answer->has_header("Set-Cookie")) return {};
    std::string cookie = answer->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
}

// The index lives in STATE/library.sqlite, so a second run over the same STATE is a rescan. The
// callback overwrites the figures on each report, and WaitForFirstScan blocks until the first scan
// ends. The printed figures are therefore the last ones reported before it returned.
int Scan(const std::string& folder, const std::string& state) {
    std::filesystem::create_directories(state);
    MusicLibrary library({folder}, state + "/library.sqlite");
    ScanFigures figures;
    library.StartWalker([&figures](const ScanFigures& scanned) { figures = scanned; });
    library.WaitForFirstScan();
    std::printf("scan: %lld tracks, %lld read, %.3f s\n", static_cast<long long>(figures.tracks),
                static_cast<long long>(figures.reread), figures.seconds);
    return 0;
}

// One mpd command and its answer up to "OK" or "ACK"; the number of "file:" lines.
int MpdCommand(int socket, const std::string& command, std::string& pending) {
    std::string line = command + "\n";
    if (send(socket, line.data(), line.size(), 0) < 0) return -1;
    int files = 0;
    for (;;) {
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string answer = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (answer == "OK" || answer.rfind("ACK", 0) == 0) return files;
            // Counts the lines that begin "file: ", one for each match mpd lists.
            files += answer.rfind("file: ", 0) == 0;
        }
        // The buffer is appended to pending and split there, so one answer may take many receives.
        char buffer[65536];
        ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return -1;
        pending.append(buffer, std::size_t(got));
    }
}

// The folder scanned and served on loopback with the bench account, and a kept connection
// logged in to it.
struct ServedLibrary {
    // The members are initialised in declaration order, and each initialiser uses the ones above
    // it: server needs library, port comes from server.Start, client needs port. Reordering these
    // fields would break the constructor.
    MusicLibrary library;
    MusicServer server;
    int port;
    httplib::Client client;
    std::string cookie; // "" when the login failed

    ServedLibrary(const std::string& folder, const std::string& state)
        : library({folder}, state + "/library.sqlite"),
          server(Domain, library, AddAccount(state), Access::SessionRequired), port(Scan(library, server)), client("127.0.0.1", port) {
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        // Logs in once on the kept connection; every later request reuses the cookie and the
        // socket.
        cookie = Login(client);
    }
    // The account is added through a temporary store, which is destroyed at the end of that
    // statement. A second store, owned by the server, then opens the same file.
    static std::unique_ptr<AccountStore> AddAccount(const std::string& state) {
        AccountStore(state + "/accounts.sqlite").Add(Email, Password);
        return std::make_unique<AccountStore>(state + "/accounts.sqlite");
    }
    // Waits for the whole first scan before starting the server, so no timed query meets a
    // half-built index. Returns the port Start gives.
    static int Scan(MusicLibrary& library, MusicServer& server) {
        library.StartWalker(nullptr);
        library.WaitForFirstScan();
        return server.Start();
    }
};

int Search(const std::string& folder, const std::string& state, int tracks, int mpdPort) {
    // The queries are built before the server starts, so their generation is not part of any
    // timing.
    std::vector<std::string> queries = music_words::Queries(1000, tracks);
    ServedLibrary served(folder, state);
    MusicLibrary& library = served.library;
    httplib::Client& client = served.client;
    const std::string& cookie = served.cookie;
    if (cookie.empty()) return std::fprintf(stderr, "library_bench: no login\n"), 1;
    std::vector<double> ours;
    long found = 0;
    for (const std::string& query : queries) {
        auto start = Clock::now();
        auto answer = client.Get("/gsearch.php?section=audio&q=" + httplib::detail::encode_query_param(Windows1251FromUtf8(query)) + "&name=1",
                                 {{"Host", Domain}, {"Cookie", cookie}});
        ours.push_back(Milliseconds(Clock::now() - start));
        // Each "playimg" in a body counts as one track found. A request with no answer counts
        // zero, but its time is still recorded.
        for (std::size_t at = answer ? answer->body.find("playimg") : std::string::npos; at != std::string::npos;
             at = answer->body.find("playimg", at + 1))
            ++found;
    }
    PrintLatencies("muzyka-server", ours, double(found) / double(queries.size()));
    const char* kinds[] = {"  whole word", "  two words", "  word start", "  performer"};
    for (std::size_t kind = 0; kind < 4; ++kind) {
        std::vector<double> times;
        // Each label takes every fourth time starting at its own index: "word start" (kind 2) gets
        // queries 2, 6, 10 and so on.
        for (std::size_t i = kind; i < ours.size(); i += 4) times.push_back(ours[i]);
        PrintLatencies(kinds[kind], times, -1);
    }
    // With DIRECT set, the same queries run straight against the index and the page builder,
    // without HTTP. The time at middle splits searching from rendering.
    if (std::getenv("DIRECT")) {
        std::vector<double> searchOnly, pageOnly;
        for (const std::string& query : queries) {
            auto start = Clock::now();
            auto tracks = library.Search(query, MusicServer::PageTracks);
            auto middle = Clock::now();
            std::string page = ResultsPage(tracks, query, WordMatch::StartOfWord);
            searchOnly.push_back(Milliseconds(middle - start));
            pageOnly.push_back(Milliseconds(Clock::now() - middle));
        }
        PrintLatencies("index alone", searchOnly, -1);
        PrintLatencies("page alone", pageOnly, -1);
    }
    // With SLOWEST set, each query that took over 10 ms through HTTP is listed with its time.
    if (std::getenv("SLOWEST"))
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (ours[i] > 10) std::printf("  %.1f ms: %s\n", ours[i], queries[i].c_str());
    // A port of 0 or below skips the mpd comparison.
    if (mpdPort <= 0) return 0;
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(mpdPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::fprintf(stderr, "library_bench: no mpd\n"), 1;
    std::string pending;
    char greeting[256];
    // mpd greets on connect; one receive of up to 256 bytes reads that greeting and discards it
    // before the first command. pending starts empty.
    recv(socket, greeting, sizeof greeting, 0);
    std::vector<double> theirs;
    found = 0;
    for (const std::string& query : queries) {
        auto start = Clock::now();
        // The query goes in double quotes as one argument of mpd's "search any".
        int files = MpdCommand(socket, "search any \"" + query + "\"", pending);
        theirs.push_back(Milliseconds(Clock::now() - start));
        // A failed command returns -1, which counts as zero files, not as a negative.
        found += std::max(files, 0);
    }
    close(socket);
    PrintLatencies("mpd", theirs, double(found) / double(queries.size()));
    return 0;
}

// A login from the address (127.0.0.N) with a made-up e-mail, on a connection of its own; its status.
int SprayedLogin(int port, const std::string& from, int n) {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    server.sin_port = htons(std::uint16_t(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        std::string request = "GET /?act=login&email=guess" + std::to_string(n) + "%40home.example&pass=guess HTTP/1.1\r\nHost: login." +
                              Domain + "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL makes a server that has already closed the socket give an error, not a
        // SIGPIPE that would end the bench.
        send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        char head[16] = {};
        // MSG_WAITALL waits for up to 15 bytes of "HTTP/1.1 NNN …"; the code starts at offset 9.
        // More than 12 bytes are required, so all three digits are there. A failed connect or a
        // short reply leaves the status at 0.
        if (recv(socket, head, sizeof head - 1, MSG_WAITALL) > 12) status = std::atoi(head + 9);
    }
    close(socket);
    return status;
}

int LoginSpray(const std::string& folder, const std::string& state, int tracks) {
    std::vector<std::string> queries = music_words::Queries(1000, tracks);
    ServedLibrary served(folder, state);
    if (served.cookie.empty()) return std::fprintf(stderr, "library_bench: no login\n"), 1;
    const int port = served.port;
    httplib::Client& client = served.client;
    const std::string& cookie = served.cookie;
    std::atomic<bool> spraying{true};
    std::atomic<long> refused{0}, heldBack{0};
    std::vector<std::thread> sprayers;
    // 40 threads, addresses 1 to 40, each sending its next login as soon as the last one is
    // answered.
    for (int address = 1; address <= 40; ++address)
        sprayers.emplace_back([&, address] {
            for (int n = 0; spraying; ++n) {
                int status = SprayedLogin(port, "127.0.5." + std::to_string(address), n);
                (status == 429 ? heldBack : refused)++;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the spray at full strength
    std::vector<double> times;
    // The search results are not checked here; only the time of each request under the spray is
    // kept.
    for (const std::string& query : queries) {
        auto start = Clock::now();
        client.Get("/gsearch.php?section=audio&q=" + httplib::detail::encode_query_param(Windows1251FromUtf8(query)) + "&name=1",
                   {{"Host", Domain}, {"Cookie", cookie}});
        times.push_back(Milliseconds(Clock::now() - start));
    }
    // Clearing the flag lets each sprayer finish the login in flight before join returns, so the
    // counts printed below are final.
    spraying = false;
    for (std::thread& sprayer : sprayers) sprayer.join();
    PrintLatencies("under a spray", times, -1);
    std::printf("logins sprayed meanwhile: %ld checked and refused, %ld held back with 429\n", refused.load(), heldBack.load());
    return 0;
}

// The same queries over one kept connection to each of two servers of the library, one speaking
// HTTPS (with the certificate the server makes itself) and one plain HTTP, a query to each in turn.
int TlsSearch(const std::string& folder, const std::string& state, int tracks) {
    std::vector<std::string> queries = music_words::Queries(1000, tracks);
    std::filesystem::create_directories(state);
    // Both servers share this one library and its single scan, so the only difference between them
    // is the transport.
    MusicLibrary library({folder}, state + "/library.sqlite");
    library.StartWalker(nullptr);
    library.WaitForFirstScan();
    AccountStore(state + "/accounts.sqlite").Add(Email, Password);
    TlsFiles files;
    std::string error;
    // Makes the certificate and key under STATE, or takes ones already there, for the domain.
    if (!EnsureTlsFiles(state, Domain, files, error)) return std::fprintf(stderr, "library_bench: %s\n", error.c_str()), 1;
    MusicServer plainServer(Domain, library, std::make_unique<AccountStore>(state + "/accounts.sqlite"), Access::SessionRequired);
    MusicServer tlsServer(Domain, library, std::make_unique<AccountStore>(state + "/accounts.sqlite"), Access::SessionRequired);
    // ServeTls is called before Start, so the second server listens with TLS from its first
    // connection.
    if (!tlsServer.ServeTls(files.certificate, files.key)) return std::fprintf(stderr, "library_bench: %s\n", tlsServer.listenError.c_str()), 1;
    httplib::Client plain("http://127.0.0.1:" + std::to_string(plainServer.Start()));
    httplib::Client tls("https://127.0.0.1:" + std::to_string(tlsServer.Start()));
    tls.enable_server_certificate_verification(false); // a benchmark of speed: the player pins the key
    std::vector<double> times[2];
    // Index 0 is the HTTPS client and index 1 the plain one; times follows the same order.
    httplib::Client* clients[2] = {&tls, &plain};
    std::string cookies[2];
    for (int which = 0; which < 2; ++which) {
        clients[which]->set_keep_alive(true);
        clients[which]->set_tcp_nodelay(true);
        cookies[which] = Login(*clients[which]);
        if (cookies[which].empty()) return std::fprintf(stderr, "library_bench: no login\n"), 1;
    }
    // Each query goes to HTTPS and then to plain HTTP in turn, so load or cache changes over the
    // run fall on both alike.
    for (const std::string& query : queries)
        for (int which = 0; which < 2; ++which) {
            auto start = Clock::now();
            auto answer = clients[which]->Get("/gsearch.php?section=audio&q=" + httplib::detail::encode_query_param(Windows1251FromUtf8(query)) + "&name=1",
                                              {{"Host", Domain}, {"Cookie", cookies[which]}});
            times[which].push_back(Milliseconds(Clock::now() - start));
            // One failed or non-200 search ends the run, since a failure's time would distort the
            // comparison.
            if (!answer || answer->status != 200) return std::fprintf(stderr, "library_bench: a search failed\n"), 1;
        }
    // Sorted here as well, because the difference line reads times[0][500] and times[0][990]
    // directly. Those are the median and p99 indices of 1000 times.
    for (auto& each : times) std::sort(each.begin(), each.end());
    PrintLatencies("over HTTPS", times[0], -1);
    PrintLatencies("plain HTTP", times[1], -1);
    std::printf("difference: median %.3f ms, p99 %.3f ms\n", times[0][500] - times[1][500], times[0][990] - times[1][990]);
    return 0;
}

// Processor seconds the process has used, and its resident and peak resident memory in MiB.
void ProcessFigures(int pid, double& cpuSeconds, double& residentMiB, double& peakMiB) {
    // Reads the whole stat line of the process given by pid.
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The command name in parentheses can hold spaces, so parsing starts two characters past the
    // last ')'. The first field read is then the process state.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    // Skips fields 3 to 13 so that the next two reads are utime and stime, in clock ticks.
    for (int i = 0; i < 11; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    // Ticks divided by the system clock rate gives seconds: for example, 250 ticks at 100 a second
    // is 2.5 s.
    cpuSeconds = double(user + system) / double(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // VmRSS and VmHWM are given in kB; dividing by 1024 gives MiB. atof skips the spaces after
        // the label.
        if (line.rfind("VmRSS:", 0) == 0) residentMiB = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peakMiB = std::atof(line.c_str() + 6) / 1024;
    }
}

int Stream(int port, int pid, int clients, int seconds, const std::string& query, int kilobits) {
    httplib::Client client("127.0.0.1", port);
    std::string cookie = Login(client);
    // Searches once to find the track; the page is expected to quote its ID after a "'t".
    auto page = client.Get("/gsearch.php?section=audio&q=" + query + "&name=1", {{"Host", Domain}, {"Cookie", cookie}});
    std::size_t quote = page ? page->body.find("'t") : std::string::npos;
    if (cookie.empty() || quote == std::string::npos) return std::fprintf(stderr, "library_bench: no login or no track '%s'\n", query.c_str()), 1;
    // For example, 128 kb/s / 8 = 16 bytes a millisecond, the pace each stream is held to.
    const long bytesPerMillisecond = kilobits / 8;
    // The ID runs from the 't' to the next quote, and the path becomes "/u1/audio/<ID>.mp3".
    std::string path = "/u1/audio/" + page->body.substr(quote + 1, page->body.find('\'', quote + 1) - quote - 1) + ".mp3";
    double cpuBefore, resident, peak;
    // Only the CPU time of this first reading is used; the memory figures are overwritten by the
    // second.
    ProcessFigures(pid, cpuBefore, resident, peak);
    std::atomic<long> received{0};
    std::vector<std::thread> streams;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < clients; ++i)
        streams.emplace_back([&, i] {
            httplib::Client stream("127.0.0.1", port);
            auto start = Clock::now();
            long mine = 0;
            // At the track's rate: a player's ring takes what the sound card plays, and TCP holds the rest back.
            stream.Get(path, {{"Host", "cs" + std::to_string(1 + i % 9) + "." + Domain}, {"Cookie", cookie}},
                       [&](const char*, std::size_t length) {
                           mine += long(length);
                           received += long(length);
                           // A client that has received 160,000 bytes at 16 bytes/ms is due at 10
                           // s after its start. It sleeps until then if it is ahead.
                           auto due = start + std::chrono::milliseconds(mine / bytesPerMillisecond);
                           if (due > Clock::now()) std::this_thread::sleep_until(due);
                           // Returning false once the end passes stops the transfer, so every
                           // stream ends by the set time.
                           return Clock::now() < end;
                       });
        });
    for (std::thread& stream : streams) stream.join();
    double cpuAfter;
    ProcessFigures(pid, cpuAfter, resident, peak);
    // CPU per client per second: for example, 2 s of server CPU over 10 clients for 20 s prints 10
    // ms.
    std::printf("%d clients for %d s: %.1f MB received; server CPU %.3f s (%.2f ms a client a second), resident %.1f MiB, peak %.1f MiB\n",
                clients, seconds, double(received) / 1e6, cpuAfter - cpuBefore,
                (cpuAfter - cpuBefore) * 1000 / clients / seconds, resident, peak);
    return 0;
}

} // namespace

// Each mode needs its exact argument count; any other call prints the usage and returns 2.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "scan" && argc == 4) return Scan(argv[2], argv[3]);
    if (mode == "search" && argc == 6) return Search(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "tls-search" && argc == 5) return TlsSearch(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "login-spray" && argc == 5) return LoginSpray(argv[2], argv[3], std::atoi(argv[4]));
    // With six arguments, the stream mode defaults to the track "big" at 128 kb/s.
    if (mode == "stream" && (argc == 6 || argc == 8))
        return Stream(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argc == 8 ? argv[6] : "big",
                      argc == 8 ? std::atoi(argv[7]) : 128);
    std::fprintf(stderr, "usage: library_bench scan DIR STATE | search DIR STATE TRACKS MPDPORT | tls-search DIR STATE TRACKS | stream PORT PID CLIENTS SECONDS [QUERY KILOBITS]\n");
    return 2;
}
