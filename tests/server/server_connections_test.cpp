// The library server's HTTP as a home network meets it: clients that read at a player's pace,
// half-sent and idle connections, floods of headers, ranges as nginx answers them, keep-alive,
// and a second server on the same port. Raw sockets, so that every byte is the test's own.
#include "../../server/accounts/accounts.h"
#include "../../server/demo/demo_service.h"
#include "../../server/library/music_library.h"
#include "../../server/service/music_server.h"
#include "../support/music_folder.h"
#include "../support/loopback_client.h"
#include "../support/test_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const std::string Domain = "muzyka.home.arpa";
const std::string Email = "owner@home.example", Password = "a long password";

// A library of one long track (8 MB, longer than any socket buffer) and a short one, served
// with a short idle time so that the waits of these tests stay short.
class ServerConnectionsTest : public ::testing::Test {
  protected:
    static inline fs::path root;
    static inline std::string longTrack, shortTrack; // their bytes
    static inline std::unique_ptr<MusicLibrary> library;
    static inline std::unique_ptr<MusicServer> server;
    static inline int port = -1;
    static inline std::string session, longPath, shortPath;

    static void SetUpTestSuite() {
        // Each connection of these tests is two descriptors in this one process.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        char scratch[] = "/tmp/muzyka-connections-XXXXXX";
        ASSERT_TRUE(mkdtemp(scratch));
        root = scratch;
        fs::create_directories(root / "music");
        std::string second = ToneMp3(440, 1.0);
        while (longTrack.size() < (std::size_t(8) << 20)) longTrack += second;
        ASSERT_TRUE(WriteTaggedMp3((root / "music/long.mp3").string(), longTrack, {"Tester", "Long Track", "", 1}));
        ASSERT_TRUE(WriteTaggedMp3((root / "music/short.mp3").string(), ToneMp3(660, 2.0), {"Tester", "Short Track", "", 2}));
        longTrack = FileContents((root / "music/long.mp3").string());
        shortTrack = FileContents((root / "music/short.mp3").string());
        ASSERT_TRUE(AccountStore((root / "accounts.sqlite").string()).Add(Email, Password));
        library = std::make_unique<MusicLibrary>(std::vector<std::string>{(root / "music").string()}, (root / "library.sqlite").string());
        library->StartWalker(nullptr);
        library->WaitForFirstScan();
        HttpLimits limits;
        limits.idle = std::chrono::seconds(1);
        server = std::make_unique<MusicServer>(Domain, *library, std::make_unique<AccountStore>((root / "accounts.sqlite").string()),
                                               Access::SessionRequired, limits);
        port = server->Start();
        ASSERT_GT(port, 0);
        Client login(port);
        ASSERT_TRUE(login.Send(Request("login." + Domain, "/?act=login&email=owner%40home.example&pass=a+long+password")));
        std::string cookie = login.Read().Header("Set-Cookie");
        session = cookie.substr(0, cookie.find(';'));
        ASSERT_EQ(session.rfind("remixsid=", 0), 0u);
        longPath = "/u1/audio/" + library->Search("long", 1).at(0).file + ".mp3";
        shortPath = "/u1/audio/" + library->Search("short", 1).at(0).file + ".mp3";
    }
    static void TearDownTestSuite() {
        server.reset();
        library.reset();
        fs::remove_all(root);
    }
    static Client::Answer Get(const std::string& target, const std::string& more = "", const std::string& host = "cs1." + Domain,
                              const std::string& method = "GET") {
        Client client(port);
        client.Send(Request(host, target, session, more, method));
        return client.Read(std::chrono::seconds(3), method == "HEAD");
    }
};

TEST_F(ServerConnectionsTest, AClientReadingAtAPlayersPaceGetsTheWholeTrack) {
    // 2 KB every 100 ms for three idle times: a 64 KB write takes three seconds to go, and the
    // kernel's send queue drains far slower than it fills.
    Client slow(port, "127.0.0.1", 4096);
    ASSERT_TRUE(slow.Send(Request("cs1." + Domain, longPath, session)));
    std::string received;
    for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
        received += slow.Receive(2048, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_LT(received.size(), longTrack.size() / 2) << "the reader was not slow";
    slow.pending = received;
    Client::Answer answer = slow.Read(std::chrono::seconds(20));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), longTrack.size());
    EXPECT_TRUE(answer.body == longTrack);
}

// A body held in memory (the demo's pieces, the faults' files) goes out in writes that wait for
// the slow reader too: every byte in its place.
TEST_F(ServerConnectionsTest, ABodyFromMemoryReachesASlowReaderByteForByte) {
    DemoService demo(Domain); // a library's server holds no bodies in memory: the demo's faults serve one
    demo.ServeAudioFile("in-memory", longTrack);
    int demoPort = demo.Start();
    ASSERT_GT(demoPort, 0);
    Client slow(demoPort, "127.0.0.1", 4096);
    ASSERT_TRUE(slow.Send(Request("cs1." + Domain, "/u1/audio/in-memory.mp3", session)));
    std::string received;
    for (auto until = Clock::now() + std::chrono::milliseconds(800); Clock::now() < until;) {
        received += slow.Receive(2048, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    slow.pending = received;
    Client::Answer answer = slow.Read(std::chrono::seconds(20));
    EXPECT_EQ(answer.status, 200);
    ASSERT_EQ(answer.body.size(), longTrack.size());
    std::size_t differs = std::mismatch(answer.body.begin(), answer.body.end(), longTrack.begin()).first - answer.body.begin();
    EXPECT_EQ(differs, longTrack.size()) << "the first byte out of place";
}

TEST_F(ServerConnectionsTest, AClientThatTakesNothingForTheIdleTimeIsLetGo) {
    Client stopped(port, "127.0.0.1", 4096);
    ASSERT_TRUE(stopped.Send(Request("cs1." + Domain, longPath, session)));
    ASSERT_FALSE(stopped.Receive(2048, std::chrono::seconds(2)).empty());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stopped.pending.clear();
    std::size_t rest = 0;
    while (true) {
        std::string more = stopped.Receive(1 << 20, std::chrono::seconds(3));
        if (more.empty()) break;
        rest += more.size();
    }
    EXPECT_LT(rest, longTrack.size() - 2048) << "the whole track arrived after all";
}

TEST_F(ServerConnectionsTest, RangesAreAnsweredAsNginxAnswersThem) {
    const std::uint64_t size = shortTrack.size();
    const std::string whole = std::to_string(size);
    struct Case {
        std::string range;
        int status;
        std::string contentRange; // "" for none
        std::uint64_t first, length;
    } cases[] = {
        {"bytes=100-99999999", 206, "bytes 100-" + std::to_string(size - 1) + "/" + whole, 100, size - 100},
        {"bytes=100-1099", 206, "bytes 100-1099/" + whole, 100, 1000},
        {"bytes=-10", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + whole, size - 10, 10},
        {"bytes=-99999999", 206, "bytes 0-" + std::to_string(size - 1) + "/" + whole, 0, size},
        {"bytes=5-2", 200, "", 0, size},           // backwards: ignored
        {"bytes=0-1,5-9", 200, "", 0, size},       // several: ignored
        {"bytes=abc", 200, "", 0, size},           // malformed: ignored
        {"pages=0-5", 200, "", 0, size},           // another unit: ignored
        {"bytes=" + whole + "-", 416, "bytes */" + whole, 0, 0},
        {"bytes=-0", 416, "bytes */" + whole, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Client::Answer answer = Get(shortPath, "Range: " + c.range + "\r\n");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.Header("Content-Range"), c.contentRange);
        EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.length));
        EXPECT_TRUE(answer.body == shortTrack.substr(c.first, c.length));
    }
    // If-Range: the range only for the copy the client holds.
    Client::Answer plain = Get(shortPath);
    std::string tag = plain.Header("ETag"), modified = plain.Header("Last-Modified");
    ASSERT_FALSE(tag.empty());
    ASSERT_FALSE(modified.empty());
    EXPECT_EQ(Get(shortPath, "Range: bytes=10-19\r\nIf-Range: " + tag + "\r\n").status, 206);
    EXPECT_EQ(Get(shortPath, "Range: bytes=10-19\r\nIf-Range: " + modified + "\r\n").status, 206);
    Client::Answer other = Get(shortPath, "Range: bytes=10-19\r\nIf-Range: \"another\"\r\n");
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body.size(), size);
    EXPECT_EQ(Get(shortPath, "If-None-Match: " + tag + "\r\n").status, 304);
    // HEAD: the same head, no body; a host name in capitals is the same host.
    Client::Answer head = Get(shortPath, "", "CS1.MUZYKA.Home.Arpa:8470", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), whole);
    EXPECT_EQ(Get(shortPath, "", "CS1.MUZYKA.HOME.ARPA").body.size(), size);
}

TEST_F(ServerConnectionsTest, OversizedAndBrokenRequestsAreRefusedAtOnce) {
    std::string manyHeaders;
    for (int i = 0; i < 2000; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": some value\r\n";
    std::string countedHeaders;
    for (int i = 0; i < 101; ++i) countedHeaders += "X-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"a flood of headers", Request(Domain, "/gsearch.php", "", manyHeaders), 431},
        {"too many headers", Request(Domain, "/gsearch.php", "", countedHeaders), 431},
        {"a request line too long", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"no HTTP", "HELLO THERE\r\n\r\n", 400},
        {"another method", Request(Domain, "/gsearch.php", "", "", "DELETE"), 405},
        {"two Host headers", Request(Domain, "/gsearch.php", "", "Host: elsewhere.example\r\n"), 400},
        {"a coding that is not chunked", Request(Domain, "/gsearch.php", "", "Transfer-Encoding: xchunked\r\n"), 400},
        {"chunked and then another coding", Request(Domain, "/gsearch.php", "", "Transfer-Encoding: chunked, identity\r\n") + "0\r\n\r\n", 400},
        {"a length and chunks both", Request(Domain, "/gsearch.php", "", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(port);
        client.Send(c.request); // the server may answer and close before taking it all
        EXPECT_EQ(client.Read(std::chrono::seconds(2)).status, c.status);
    }
}

// Every answer says that its type is meant (no browser takes a page for a script), and the
// session's cookie goes with this site's own requests alone.
TEST_F(ServerConnectionsTest, AnswersForbidSniffingAndTheCookieOtherSites) {
    Client::Answer page = Get("/gsearch.php?section=audio&q=tester", "", Domain);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(Get(longPath, "", "cs1." + Domain, "HEAD").Header("X-Content-Type-Options"), "nosniff");
    Client login(port);
    ASSERT_TRUE(login.Send(Request("login." + Domain, "/?act=login&email=owner%40home.example&pass=a+long+password")));
    std::string cookie = login.Read().Header("Set-Cookie");
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
}

TEST_F(ServerConnectionsTest, OneConnectionServesAHundredAndFiftyRequests) {
    Client client(port);
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(client.Send(Request("cs1." + Domain, shortPath, session))) << i;
        Client::Answer answer = client.Read();
        ASSERT_EQ(answer.status, 200) << i;
        ASSERT_EQ(answer.body.size(), shortTrack.size()) << i;
        ASSERT_EQ(answer.Header("Connection"), "") << i;
    }
}

TEST_F(ServerConnectionsTest, HalfSentRequestsAndStartingStreamsDoNotHoldBackTheOwner) {
    // 960 connections from 16 other addresses, each with half a request; then 200 streams that
    // start and are not read. The owner's search and stream still come. A server with the
    // usual idle time, so that none of them is let go meanwhile.
    MusicServer patient(Domain, *library, std::make_unique<AccountStore>((root / "accounts.sqlite").string()),
                        Access::SessionRequired);
    int port = patient.Start();
    ASSERT_GT(port, 0);
    Client login(port);
    login.Send(Request("login." + Domain, "/?act=login&email=owner%40home.example&pass=a+long+password"));
    std::string cookie = login.Read().Header("Set-Cookie");
    std::string session = cookie.substr(0, cookie.find(';'));
    auto Get = [&](const std::string& target, const std::string& host) {
        Client client(port);
        client.Send(Request(host, target, session));
        return client.Read();
    };
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 960; ++i) {
        std::string from = "127.0.1." + std::to_string(1 + i / 60);
        others.push_back(std::make_unique<Client>(port, from.c_str()));
        ASSERT_TRUE(others.back()->connected) << i;
        others.back()->Send("GET /gsearch.php?q=a HTTP/1.1\r\nHo");
    }
    for (int i = 0; i < 200; ++i) {
        std::string from = "127.0.2." + std::to_string(1 + i / 50);
        others.push_back(std::make_unique<Client>(port, from.c_str(), 4096));
        others.back()->Send(Request("cs1." + Domain, longPath, session));
    }
    Client::Answer search = Get("/gsearch.php?section=audio&q=short", Domain);
    EXPECT_EQ(search.status, 200);
    EXPECT_NE(search.body.find("Track"), std::string::npos) << search.body;
    EXPECT_EQ(Get(shortPath, "cs1." + Domain).body.size(), shortTrack.size());
    // One address may hold 64 connections; the 65th is closed at once.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 64; ++i) crowd.push_back(std::make_unique<Client>(port, "127.0.3.1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Client refused(port, "127.0.3.1");
    EXPECT_TRUE(refused.Ended(std::chrono::seconds(2)));
    EXPECT_EQ(Get(shortPath, "cs1." + Domain).status, 200);
}

// A spray of logins from many addresses: their passwords are checked in turn on a thread of
// their own, those past the queue's length get 429 at once, and the owner's search, sent after
// them all, is answered while checks still wait.
TEST_F(ServerConnectionsTest, LoginsAreCheckedApartFromSearchesAndTooManyAreHeldBackAtOnce) {
    constexpr int Sprayed = 40;
    std::vector<std::unique_ptr<Client>> logins;
    for (int i = 0; i < Sprayed; ++i) {
        std::string from = "127.0.3." + std::to_string(i + 1);
        logins.push_back(std::make_unique<Client>(port, from.c_str()));
        ASSERT_TRUE(logins.back()->Send(Request("login." + Domain, "/?act=login&email=guess" + std::to_string(i) + "%40home.example&pass=x")));
    }
    Client::Answer search = Get("/gsearch.php?section=audio&q=long&name=1", "", Domain);
    EXPECT_EQ(search.status, 200);
    EXPECT_NE(search.body.find("Long Track"), std::string::npos);
    int waiting = 0; // logins not yet answered when the search was
    for (auto& login : logins) {
        pollfd ready{login->socket, POLLIN, 0};
        waiting += poll(&ready, 1, 0) == 0;
    }
    EXPECT_GT(waiting, 0) << "the search waited for every check";
    int refused = 0, heldBack = 0;
    for (auto& login : logins) {
        Client::Answer answer = login->Read(std::chrono::seconds(60));
        refused += answer.status == 403;
        heldBack += answer.status == 429;
        if (answer.status == 429) EXPECT_EQ(answer.Header("Retry-After"), "1");
    }
    EXPECT_EQ(refused + heldBack, Sprayed) << "every login answered, with a refusal or a 429";
    EXPECT_GE(refused, HttpServer::QueuedLimit) << "the queue's length checked";
    EXPECT_GT(heldBack, 0) << "past the queue, held back at once";
}

TEST_F(ServerConnectionsTest, ASecondServerOnAPortInUseRefusesToStart) {
    DemoService second(Domain);
    EXPECT_EQ(second.Start(port), -1);
    EXPECT_EQ(second.listenError, "port " + std::to_string(port) + " is in use");
    // The program says so and ends with 1, on that address and on all of them.
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        std::string command = std::string(MUZYKA_SERVER) + " --demo --listen " + address + ":" + std::to_string(port) + " 2>&1";
        FILE* program = popen(command.c_str(), "r");
        ASSERT_TRUE(program);
        std::string said;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, program)) said += buffer;
        int status = pclose(program);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << address;
        EXPECT_EQ(said, "muzyka-server: port " + std::to_string(port) + " is in use\n") << address;
    }
    EXPECT_EQ(Get(shortPath).status, 200) << "the first server goes on";
}

// Nobody writes lines of their own into the server's log: a path whose escapes decode to a
// line's end or a terminal's escape is logged with those bytes as %XX, on its one line.
TEST(ServerLog, APathCannotStartALineOrSteerTheTerminal) {
    char folder[] = "/tmp/muzyka-log-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string log = std::string(folder) + "/server.log";
    FILE* program = popen(("echo $$; exec " + std::string(MUZYKA_SERVER) + " --demo 2>" + log).c_str(), "r");
    ASSERT_TRUE(program);
    int pid = 0, port = 0;
    ASSERT_EQ(std::fscanf(program, "%d port %d", &pid, &port), 2);
    {
        Client client(port);
        client.Send(Request("demo.localhost", "/x%0a127.0.0.1%20GET%20login.demo.localhost/%20302%200%20B%1b%5b31m"));
        EXPECT_EQ(client.Read().status, 404);
    }
    std::string written;
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(10); std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        written = FileContents(log);
        if (written.find("/x%0A127.0.0.1") != std::string::npos) break;
    }
    kill(pid, SIGTERM);
    pclose(program);
    fs::remove_all(folder);
    EXPECT_NE(written.find("GET demo.localhost/x%0A127.0.0.1 GET login.demo.localhost/ 302 0 B%1B[31m 404 "), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << "no terminal escape";
    EXPECT_EQ(written.find("\n127.0.0.1"), std::string::npos) << "no line of the client's own";
}

TEST(DemoServerSessions, AnAccountKeepsItsLatestSessions) {
    // The oldest of an account's sessions ends when it logs in once too often.
    DemoService demo("demo.localhost");
    int port = demo.Start();
    ASSERT_GT(port, 0);
    std::vector<std::string> cookies;
    for (std::size_t i = 0; i <= MusicServer::SessionsPerAccount; ++i) {
        Client login(port);
        login.Send(Request("login.demo.localhost", "/?act=login&email=player%40muzyka.example&pass=271828"));
        std::string cookie = login.Read().Header("Set-Cookie");
        cookies.push_back(cookie.substr(0, cookie.find(';')));
    }
    auto lists = [&](const std::string& cookie) {
        Client client(port);
        client.Send(Request("demo.localhost", "/gsearch.php?section=audio&q=depeche", cookie));
        return client.Read().body.find("playimg") != std::string::npos;
    };
    EXPECT_FALSE(lists(cookies.front()));
    EXPECT_TRUE(lists(cookies[1]));
    EXPECT_TRUE(lists(cookies.back()));
}

} // namespace
