// HTTPS between the player and a library server: the certificate the server makes itself, the
// versions it speaks, a player pinned to another key that sends nothing, the keys trusted on
// first use, and a relay on the way that sees no password, session or search.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../app/settings.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/files/files.h"
#include "../../platform/gui/gui.h"
#include "../../platform/web/web.h"
#include "../../platform/audio/audio.h"
#include "../../platform/gui/browser.h"
#include "../../playback/player.h"
#include "../../ui/login.h"
#include "../../search/search.h"
#include "../../search/search_messages.h"
#include "../../server/accounts/accounts.h"
#include "../../server/library/music_library.h"
#include "../../server/service/music_server.h"
#include "../../server/http/tls_identity.h"
#include "../support/gui_fixture.h"
#include "../support/loopback_client.h"
#include "../support/music_folder.h"
#include "../support/test_files.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
const std::string Email = "owner@home.example", Password = "a secret of the owner";

int Listener(int& port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener, 16);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// Connects to the port on 127.0.0.1, from the local address given.
int ConnectTo(int port, const char* from = "127.0.0.1") {
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

// A relay between the player and the server, as a machine on the way would be: it passes every
// byte on and keeps what went each way.
class Relay {
  public:
    explicit Relay(int serverPort) : serverPort(serverPort) {
        listener = Listener(port);
        accepting = std::thread([this] { Accept(); });
    }
    ~Relay() {
        stopping = true;
        shutdown(listener, SHUT_RDWR);
        accepting.join();
        for (std::thread& each : connections) each.join();
        close(listener);
    }
    int port = 0;
    std::string Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

  private:
    int serverPort, listener = -1;
    std::atomic<bool> stopping{false};
    std::thread accepting;
    std::vector<std::thread> connections;
    std::mutex mutex;
    std::string seen; // both ways, as they came

    void Accept() {
        for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            connections.emplace_back([this, client] { Pass(client, ConnectTo(serverPort)); });
    }
    void Pass(int client, int server) {
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char bytes[65536];
        while (!stopping && server >= 0 && poll(both, 2, 100) >= 0) {
            bool ended = false;
            for (int side = 0; side < 2; ++side) {
                if (!(both[side].revents & (POLLIN | POLLHUP))) continue;
                ssize_t got = recv(both[side].fd, bytes, sizeof bytes, 0);
                if (got <= 0) {
                    ended = true;
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen.append(bytes, std::size_t(got));
                }
                send(both[1 - side].fd, bytes, std::size_t(got), MSG_NOSIGNAL);
            }
            if (ended) break;
        }
        close(client);
        if (server >= 0) close(server);
    }
};

// The TLS version a handshake with the server settles on, allowed only the versions given; 0
// when the server refuses them all.
// Whether a client of that TLS version that offers only these suites (TLS 1.2's) or groups,
// when given, gets through the handshake.
bool Handshakes(int port, int version, const char* suites, const char* groups) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, version);
    SSL_CTX_set_max_proto_version(context, version);
    SSL_CTX_set_security_level(context, 0);
    bool offered = (!suites || SSL_CTX_set_cipher_list(context, suites) == 1) && (!groups || SSL_CTX_set1_groups_list(context, groups) == 1);
    SSL* tls = SSL_new(context);
    int socket = ConnectTo(port);
    SSL_set_fd(tls, socket);
    bool through = offered && SSL_connect(tls) == 1;
    SSL_free(tls);
    SSL_CTX_free(context);
    close(socket);
    return through;
}

// The head of the login host's answer to a GET of the target over TLS.
std::string TlsAnswerHead(int port, const std::string& target = "/") {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* tls = SSL_new(context);
    int socket = ConnectTo(port);
    SSL_set_fd(tls, socket);
    std::string head;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: login.muzyka.home.arpa\r\nConnection: close\r\n\r\n";
    if (SSL_connect(tls) == 1 && SSL_write(tls, request.data(), int(request.size())) == int(request.size())) {
        char buffer[4096];
        for (int got; head.find("\r\n\r\n") == std::string::npos && (got = SSL_read(tls, buffer, sizeof buffer)) > 0;)
            head.append(buffer, std::size_t(got));
    }
    SSL_free(tls);
    SSL_CTX_free(context);
    close(socket);
    return head.substr(0, head.find("\r\n\r\n") + 2);
}

int HandshakeVersion(int port, int lowest, int highest, const char* from = "127.0.0.1") {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, lowest);
    SSL_CTX_set_max_proto_version(context, highest);
    SSL_CTX_set_security_level(context, 0); // let the old versions be offered at all
    SSL* tls = SSL_new(context);
    int socket = ConnectTo(port, from);
    SSL_set_fd(tls, socket);
    int version = SSL_connect(tls) == 1 ? SSL_version(tls) : 0;
    SSL_free(tls);
    SSL_CTX_free(context);
    close(socket);
    return version;
}

class ServerTlsTest : public ::testing::Test {
  protected:
    static inline fs::path root;
    static inline std::unique_ptr<MusicLibrary> library;
    static inline std::unique_ptr<MusicServer> server;
    static inline int port = -1;
    static inline std::string pin;

    static void SetUpTestSuite() {
        char scratch[] = "/tmp/muzyka-tls-XXXXXX";
        ASSERT_TRUE(mkdtemp(scratch));
        root = scratch;
        fs::create_directories(root / "music");
        fs::create_directories(root / "state");
        ASSERT_TRUE(WriteTaggedMp3((root / "music/song.mp3").string(), ToneMp3(440, 1.0), {"Tester", "Song", "", 1}));
        ASSERT_TRUE(AccountStore((root / "state/accounts.sqlite").string()).Add(Email, Password));
        library = std::make_unique<MusicLibrary>(std::vector<std::string>{(root / "music").string()}, (root / "state/library.sqlite").string());
        library->StartWalker(nullptr);
        library->WaitForFirstScan();
        port = StartServer("state", 0);
        ASSERT_GT(port, 0);
        setenv("XDG_STATE_HOME", (root / "player").c_str(), 1);
        setenv("no_proxy", "*", 1);
        InitialiseWeb();
    }
    static void TearDownTestSuite() {
        server.reset();
        library.reset();
        fs::remove_all(root);
    }
    // A server over HTTPS with the certificate of the state folder (made when missing).
    static int StartServer(const std::string& state, int onPort) {
        server.reset();
        TlsFiles files;
        std::string error;
        fs::create_directories(root / state);
        if (!EnsureTlsFiles((root / state).string(), "muzyka.home.arpa", files, error)) return -1;
        pin = PublicKeyPin(files.certificate, error);
        server = std::make_unique<MusicServer>("muzyka.home.arpa", *library,
                                               std::make_unique<AccountStore>((root / "state/accounts.sqlite").string()), Access::SessionRequired);
        server->requestLogLines = 100;
        if (!server->ServeTls(files.certificate, files.key)) return -1;
        return server->Start(onPort);
    }
    // The player's settings file: this server, the account, and the pin to hold its key to.
    static void ApplySettingsFile(const std::string& fingerprint) {
        ProgramSettings file;
        file.server = "127.0.0.1:" + std::to_string(port);
        file.fingerprint = fingerprint;
        file.email = Email;
        file.password = Password;
        ApplySettings({}, file);
    }
    static std::string LoginAddress() {
        return "http://login.muzyka.home.arpa/?act=login&email=owner%40home.example&pass=a%20secret%20of%20the%20owner";
    }
    // The login, a search and a stream, as the player makes them; true when all three came.
    static bool LogInSearchAndListen(int throughPort) {
        ConnectEveryRequestTo("127.0.0.1:" + std::to_string(throughPort));
        std::string page = (root / "page.html").string(), track = (root / "track.mp3").string();
        return URLDownloadToFileA(LoginAddress(), page) &&
               URLDownloadToFileA("http://muzyka.home.arpa/gsearch.php?section=audio&q=tester&name=1", page) &&
               FileContents(page).find("playimg") != std::string::npos &&
               URLDownloadToFileA("http://cs1.muzyka.home.arpa/u1/audio/t1.mp3", track) &&
               FileContents(track) == FileContents(root / "music/song.mp3");
    }
};

TEST_F(ServerTlsTest, TheMadeCertificateServesTls12And13WithAPrivateKeyAndItsPinCounts) {
    struct stat key {};
    ASSERT_EQ(stat((root / "state/tls-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_EQ(pin.rfind("sha256//", 0), 0u);
    EXPECT_EQ(pin.size(), 8u + 44u) << pin;

    EXPECT_EQ(HandshakeVersion(port, TLS1_3_VERSION, TLS1_3_VERSION), TLS1_3_VERSION);
    EXPECT_EQ(HandshakeVersion(port, TLS1_2_VERSION, TLS1_2_VERSION), TLS1_2_VERSION);
    EXPECT_EQ(HandshakeVersion(port, TLS1_VERSION, TLS1_1_VERSION), 0) << "TLS 1.0 and 1.1 are refused";

    SpeakTlsToServer(true, pin);
    EXPECT_TRUE(LogInSearchAndListen(port));
    // A client of this machine may speak plain HTTP to it too (one from the network may not:
    // AClientOfThisMachineMaySpeakPlainHttpToATlsServer). The player that changes to it begins
    // with no session (the one given over HTTPS is Secure, and would keep a plain one out) and
    // logs in anew.
    SpeakTlsToServer(false);
    EXPECT_FALSE(URLDownloadToFileA("http://muzyka.home.arpa/gsearch.php?section=audio&q=tester&name=1", (root / "page.html").string()));
    EXPECT_EQ(LastFetchOutcome().status, 403) << "the session of HTTPS went over plain HTTP";
    EXPECT_TRUE(LogInSearchAndListen(port));
}

// The certificate the server makes is valid 397 days and says its key's use; one near its end
// (or of the 3,650 days the server once made) is signed anew at a start with the same key, so
// that the players' pin still holds.
TEST_F(ServerTlsTest, ACertificateNearItsEndIsSignedAnewWithTheSameKey) {
    const fs::path state = root / "renewed";
    fs::create_directories(state);
    TlsFiles files;
    std::string error;
    ASSERT_TRUE(EnsureTlsFiles(state.string(), "muzyka.home.arpa", files, error)) << error;
    const std::string first = PublicKeyPin(files.certificate, error);
    auto describe = [&] {
        return CommandOutput("openssl x509 -noout -checkend " + std::to_string(396 * 86400) + " -ext keyUsage -in '" + files.certificate + "'");
    };
    EXPECT_NE(describe().find("Certificate will not expire"), std::string::npos) << describe();
    EXPECT_NE(describe().find("Digital Signature"), std::string::npos) << describe();
    EXPECT_NE(CommandOutput("openssl x509 -noout -checkend " + std::to_string(398 * 86400) + " -in '" + files.certificate + "'")
                  .find("Certificate will expire"), std::string::npos) << "no longer than 397 days";
    const std::string made = FileContents(files.certificate);
    ASSERT_TRUE(EnsureTlsFiles(state.string(), "muzyka.home.arpa", files, error));
    EXPECT_EQ(FileContents(files.certificate), made) << "a current certificate is kept";
    for (const char* days : {"10", "3650"}) {
        SCOPED_TRACE(std::string("a certificate of ") + days + " days");
        ASSERT_EQ(CommandOutput("openssl req -x509 -key '" + files.key + "' -days " + days + " -subj /CN=muzyka.home.arpa -out '" +
                                files.certificate + "' 2>&1"), "");
        ASSERT_TRUE(EnsureTlsFiles(state.string(), "muzyka.home.arpa", files, error)) << error;
        EXPECT_EQ(PublicKeyPin(files.certificate, error), first) << "the same key";
        EXPECT_NE(describe().find("Digital Signature"), std::string::npos) << describe();
        EXPECT_NE(describe().find("Certificate will not expire"), std::string::npos) << describe();
    }
}

TEST_F(ServerTlsTest, APlayerPinnedToAnotherKeyRefusesTheServerAndSendsItNothing) {
    TlsFiles other;
    std::string error;
    fs::create_directories(root / "other");
    ASSERT_TRUE(EnsureTlsFiles((root / "other").string(), "muzyka.home.arpa", other, error));
    std::string otherPin = PublicKeyPin(other.certificate, error);
    ASSERT_NE(otherPin, pin);

    // As the settings give it, with the server's address on the network.
    ApplySettingsFile(otherPin);
    std::size_t logged = server->RequestLog().size();
    testing::internal::CaptureStderr();
    EnsureProgramStarted(DefaultServerDomain); // its login goes at once
    ASSERT_TRUE(RunPassesUntil([] { return ListNotice(ResultsList) == UntrustedKeyText; }, 5))
        << "the list says why nothing comes: " << ListNotice(ResultsList);
    RunSearch("http://muzyka.home.arpa/gsearch.php?section=audio&q=tester&name=1");
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ListNotice(ResultsList), UntrustedKeyText);
    EXPECT_EQ(LastFetchOutcome().end, FetchEnd::UntrustedKey);
    EXPECT_NE(messages.find("shows another key than the one trusted (" + otherPin + "); nothing was sent to it"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("muzyka-server fingerprint"), std::string::npos) << "it says what to do: " << messages;
    EXPECT_EQ(server->RequestLog().size(), logged) << "neither the login nor the search reached the server";
}

TEST_F(ServerTlsTest, TheFirstKeySeenIsKeptAndAnotherOneLaterIsRefused) {
    fs::path known = root / "player/muzyka/known_servers";
    fs::remove(known);
    std::string address = "127.0.0.1:" + std::to_string(port), firstPin = pin;
    SpeakTlsToServer(true, "", known.string());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LogInSearchAndListen(port));
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileContents(known), address + " " + pin + "\n") << "one line, for the first connection only";
    EXPECT_NE(messages.find("first connection to " + address + " over TLS"), std::string::npos) << messages;
    struct stat kept {};
    ASSERT_EQ(stat(known.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0600u);

    // Another run of the player trusts what it kept.
    SpeakTlsToServer(true, "", known.string());
    EXPECT_TRUE(LogInSearchAndListen(port));

    // The server at that address now shows another key: refused, and the kept one stays.
    ASSERT_EQ(StartServer("new-state", port), port);
    SpeakTlsToServer(true, "", known.string());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LogInSearchAndListen(port));
    ReportFetchFailure("the login", LastFetchOutcome()); // as the login and the search tell it
    messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LastFetchOutcome().end, FetchEnd::UntrustedKey);
    EXPECT_TRUE(server->RequestLog().empty());
    EXPECT_NE(messages.find("remove the server's line from " + known.string()), std::string::npos) << messages;
    EXPECT_EQ(FileContents(known), address + " " + firstPin + "\n") << "the kept key stays";
    ASSERT_EQ(StartServer("state", port), port);
}

TEST_F(ServerTlsTest, AMachineOnTheWaySeesNoPasswordSessionOrSearch) {
    Relay relay(port);
    SpeakTlsToServer(true, pin);
    ASSERT_TRUE(LogInSearchAndListen(relay.port));
    std::string seen = relay.Seen();
    ASSERT_GT(seen.size(), 1000u) << "the relay carried the traffic";
    for (const char* secret : {"pass=", "a%20secret", "owner%40home", "remixsid", "gsearch", "tester", "Tester", "HTTP/1.1"})
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret;

    // The same relay before a server of plain HTTP sees all of it: the check above can fail.
    auto plain = std::make_unique<MusicServer>("muzyka.home.arpa", *library,
                                               std::make_unique<AccountStore>((root / "state/accounts.sqlite").string()), Access::SessionRequired);
    int plainPort = plain->Start();
    ASSERT_GT(plainPort, 0);
    Relay plainRelay(plainPort);
    SpeakTlsToServer(false);
    ASSERT_TRUE(LogInSearchAndListen(plainRelay.port));
    EXPECT_NE(plainRelay.Seen().find("pass=a%20secret"), std::string::npos);

    // A player that speaks TLS to a server of plain HTTP is told so, not "no connection".
    SpeakTlsToServer(true, pin);
    EXPECT_FALSE(LogInSearchAndListen(plainPort));
    EXPECT_EQ(LastFetchOutcome().end, FetchEnd::NoTls);
    EXPECT_EQ(Utf8FromCp1251(SearchFailureText(LastFetchOutcome())), "Сервер не отвечает по HTTPS");
}

// The program: HTTPS wherever the network can listen in, plain HTTP on loopback, each as asked
// otherwise, and the pin it tells at start the one "fingerprint" prints.
TEST_F(ServerTlsTest, HttpsOnTheNetworkPlainOnLoopbackAndTheSamePinEverywhere) {
    std::string server = MUZYKA_SERVER, state = (root / "program-state").string(), music = (root / "music").string();
    auto run = [&](const std::string& arguments) {
        std::string log = (root / "program.log").string();
        (void)!std::system(("timeout 1 " + server + " --library " + music + " --state " + state + " " + arguments + " >/dev/null 2>" + log).c_str());
        return FileContents(log);
    };
    fs::path fingerprintOut = root / "fingerprint.txt";
    std::string fingerprint = server + " fingerprint --state " + state + " >" + fingerprintOut.string() + " 2>/dev/null";
    EXPECT_NE(std::system(fingerprint.c_str()), 0) << "no key yet, and none is made by asking";
    EXPECT_FALSE(fs::exists(state + "/tls-certificate.pem"));

    std::string network = run("--listen 0.0.0.0:0");
    ASSERT_EQ(std::system(fingerprint.c_str()), 0);
    std::string pin = FileContents(fingerprintOut);
    ASSERT_EQ(pin.rfind("sha256//", 0), 0u);
    pin.pop_back(); // its line's end
    EXPECT_NE(network.find("over HTTPS, key " + pin), std::string::npos) << network;
    std::string loopback = run("--listen 127.0.0.1:0");
    EXPECT_EQ(loopback.find("HTTPS"), std::string::npos) << loopback;
    EXPECT_EQ(loopback.find("plain HTTP"), std::string::npos) << loopback;
    EXPECT_NE(run("--listen 127.0.0.1:0 --tls").find("over HTTPS, key " + pin), std::string::npos);
    std::string plain = run("--listen 0.0.0.0:0 --plain-http");
    EXPECT_EQ(plain.find("over HTTPS"), std::string::npos) << plain;
    EXPECT_NE(plain.find("plain HTTP on 0.0.0.0: passwords, sessions and music cross the network readable"), std::string::npos) << plain;
    EXPECT_NE(run("--listen 0.0.0.0:0 --plain-http --tls").find("not both"), std::string::npos);
}

// A server whose key changes while its tracks play: the advance that meets the new key says so
// in the list and on standard error, and still says so once it has given up on the list.
TEST_F(ServerTlsTest, AKeyThatChangesWhileTracksPlayIsSaidByTheAdvance) {
    ApplySettingsFile(pin);
    EnsureProgramStarted(DefaultServerDomain);
    LoginTrouble.clear();
    NavigateBrowserControl(LoginBrowser, BuildLoginAddress());
    ASSERT_EQ(WaitForBrowserPage(LoginBrowser, std::chrono::seconds(10)), 200);
    RunSearch("http://muzyka.home.arpa/gsearch.php?section=audio&q=tester&name=1");
    ASSERT_EQ(ListRowCount(ResultsList), 1) << Utf8FromCp1251(ListNotice(ResultsList));
    AutoAdvance = 1;
    PlayTrack(0);
    ASSERT_NE(StreamHandle, 0u);

    ASSERT_EQ(StartServer("new-state", port), port); // the same address, another key
    testing::internal::CaptureStderr();
    bool said = RunPassesUntil([] { return ListNotice(ResultsList) == UntrustedKeyText; }, 10);
    for (int pass = 0; pass < 5; ++pass) RunLoopPass(); // the advance gives up at its next pass
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said) << Utf8FromCp1251(ListNotice(ResultsList));
    EXPECT_EQ(ListNotice(ResultsList), UntrustedKeyText) << "not only that nothing opened";
    EXPECT_NE(messages.find("muzyka: the stream: the server at"), std::string::npos) << messages;
    EXPECT_NE(messages.find("muzyka-server fingerprint"), std::string::npos) << messages;
    EXPECT_NE(messages.find("the advance stops"), std::string::npos) << messages;
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
    AutoAdvance = 0;
    ASSERT_EQ(StartServer("state", port), port);
}

// Without --state, fingerprint reads the key of the server that runs here, says which file it
// read, and makes none; with no server and no key it says where it looked. In a PID namespace of
// its own, so that the servers of other tests are not seen.
TEST_F(ServerTlsTest, FingerprintReadsTheKeyOfTheServerThatRunsAndMakesNone) {
    if (std::system("unshare --pid --fork --mount-proc true 2>/dev/null") != 0) GTEST_SKIP() << "no PID namespace here (not root)";
    fs::path scratch = root / "fingerprint-run";
    fs::create_directories(scratch / "music");
    // The system unit's state folder, when this machine has one, is hidden under an empty one.
    std::string script = "{ [ ! -d /var/lib/muzyka-server ] || mount -t tmpfs tmpfs /var/lib/muzyka-server; } && "
                         "cd " + scratch.string() + " && export XDG_STATE_HOME=$PWD/xdg && "
                         "{ " MUZYKA_SERVER " fingerprint >alone.pin 2>alone.said; echo $? >alone.status; } && "
                         "mkfifo started && { " MUZYKA_SERVER " --library music --state state --listen 127.0.0.1:0 --tls "
                         ">started 2>/dev/null & } && read line <started && "
                         "{ " MUZYKA_SERVER " fingerprint >running.pin 2>running.said; echo $? >running.status; }; kill $!";
    ASSERT_EQ(std::system(("unshare --pid --fork --mount-proc sh -c '" + script + "'").c_str()), 0);
    EXPECT_EQ(FileContents(scratch / "alone.status"), "1\n");
    EXPECT_NE(FileContents(scratch / "alone.said").find("no certificate to read (looked at"), std::string::npos)
        << FileContents(scratch / "alone.said");
    EXPECT_FALSE(fs::exists(scratch / "xdg")) << "asking made no state folder";

    std::string error, made = PublicKeyPin((scratch / "state/tls-certificate.pem").string(), error);
    ASSERT_FALSE(made.empty()) << error;
    EXPECT_EQ(FileContents(scratch / "running.status"), "0\n");
    EXPECT_EQ(FileContents(scratch / "running.pin"), made + "\n");
    EXPECT_NE(FileContents(scratch / "running.said").find("the key of state/tls-certificate.pem"), std::string::npos)
        << FileContents(scratch / "running.said");
}

// An address of this machine that is not of the loopback network, "" when it has none.
std::string NetworkAddressOfThisMachine() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    std::string found;
    for (ifaddrs* each = all; each && found.empty(); each = each->ifa_next)
        if (each->ifa_addr && each->ifa_addr->sa_family == AF_INET && (each->ifa_flags & IFF_UP) && !(each->ifa_flags & IFF_LOOPBACK)) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(each->ifa_addr)->sin_addr, text, sizeof text);
            found = text;
        }
    freeifaddrs(all);
    return found;
}

// One port both ways where it is safe: a client of this machine may speak plain HTTP or TLS to
// a server that speaks TLS; a client from an address of the network gets TLS only.
TEST_F(ServerTlsTest, AClientOfThisMachineMaySpeakPlainHttpToATlsServer) {
    auto plainStatus = [](const char* from) {
        Client client(port, from);
        client.Send("GET /?act=welcome HTTP/1.1\r\nHost: login.muzyka.home.arpa\r\nConnection: close\r\n\r\n");
        return client.Read(std::chrono::seconds(3)).status;
    };
    EXPECT_EQ(plainStatus("127.0.0.1"), 200);
    EXPECT_EQ(HandshakeVersion(port, TLS1_2_VERSION, TLS1_3_VERSION), TLS1_3_VERSION);
    std::string network = NetworkAddressOfThisMachine();
    if (network.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    EXPECT_NE(plainStatus(network.c_str()), 200) << "plain HTTP from " << network;
    EXPECT_EQ(HandshakeVersion(port, TLS1_2_VERSION, TLS1_3_VERSION, network.c_str()), TLS1_3_VERSION);
}

// TLS as modern servers offer it: TLS 1.2 with authenticated encryption and forward secrecy
// alone (no CBC suites), the groups players use, and HSTS on every answer.
TEST_F(ServerTlsTest, OnlyModernSuitesAndGroupsAndHstsOnEveryAnswer) {
    for (const char* aead : {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305"})
        EXPECT_TRUE(Handshakes(port, TLS1_2_VERSION, aead, nullptr)) << aead;
    for (const char* cbc : {"ECDHE-ECDSA-AES128-SHA256", "ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES128-SHA"})
        EXPECT_FALSE(Handshakes(port, TLS1_2_VERSION, cbc, nullptr)) << cbc;
    for (const char* group : {"X25519", "P-256", "P-384"}) EXPECT_TRUE(Handshakes(port, TLS1_3_VERSION, nullptr, group)) << group;
    for (const char* group : {"P-521", "X448", "ffdhe2048"}) EXPECT_FALSE(Handshakes(port, TLS1_3_VERSION, nullptr, group)) << group;
    std::string head = TlsAnswerHead(port);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nStrict-Transport-Security: max-age=63072000\r\n"), std::string::npos) << head;
    // The session's cookie, given over HTTPS, is never sent back over plain HTTP.
    head = TlsAnswerHead(port, "/?act=login&email=owner%40home.example&pass=a%20secret%20of%20the%20owner");
    EXPECT_NE(head.find("; HttpOnly; SameSite=Strict; Secure\r\n"), std::string::npos) << head;
}

} // namespace

// The resident kilobytes of a process.
long ResidentKilobytesOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// 2,000 neighbours that finish the TLS handshake and send half a request: each costs the
// server little, and what they held goes back to the system once they have closed.
TEST(ServerTlsMemory, HalfOpenConnectionsCostLittleAndTheirMemoryGoesBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer holds freed memory back on purpose";
#endif
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_GT(limit.rlim_cur, 2100u);
    char folder[] = "/tmp/muzyka-tls-memory-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    fs::create_directories(fs::path(folder) / "music");
    std::string command = "echo $$; exec " MUZYKA_SERVER " --library " + std::string(folder) + "/music --state " + folder +
                          "/state --listen 127.0.0.1:0 --tls 2>/dev/null";
    FILE* program = popen(command.c_str(), "r");
    ASSERT_TRUE(program);
    int pid = 0, port = 0;
    ASSERT_EQ(std::fscanf(program, "%d port %d", &pid, &port), 2);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    struct Neighbour {
        int socket;
        SSL* tls;
    };
    auto arrive = [&](int i) {
        std::string from = "127.0.1." + std::to_string(1 + i / 50);
        Neighbour n{ConnectTo(port, from.c_str()), SSL_new(context)};
        SSL_set_fd(n.tls, n.socket);
        const char half[] = "GET /gsearch.php?section=audio&q=a HTTP/1.1\r\nHo";
        bool through = n.socket >= 0 && SSL_connect(n.tls) == 1 && SSL_write(n.tls, half, int(sizeof half - 1)) > 0;
        return std::make_pair(n, through);
    };
    auto leave = [](Neighbour n) {
        SSL_free(n.tls);
        close(n.socket);
    };
    // A few first, so that what every connection's first use of the heap sets up is counted before.
    for (int i = 0; i < 20; ++i) leave(arrive(i).first);
    const long before = ResidentKilobytesOf(pid);
    std::vector<Neighbour> neighbours;
    for (int i = 0; i < 2000; ++i) {
        auto [n, through] = arrive(i);
        neighbours.push_back(n);
        ASSERT_TRUE(through) << i;
    }
    const long open = ResidentKilobytesOf(pid);
    for (Neighbour n : neighbours) leave(n);
    long after = ResidentKilobytesOf(pid);
    for (auto start = std::chrono::steady_clock::now();
         after - before >= 20 * 1024 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
         after = ResidentKilobytesOf(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SSL_CTX_free(context);
    kill(pid, SIGTERM);
    pclose(program);
    fs::remove_all(folder);
    std::printf("server resident: %ld KB before, %ld KB with 2,000 open (%ld KB each), %ld KB after\n", before, open,
                (open - before) / 2000, after);
    EXPECT_LT((open - before) / 2000, 32) << "kilobytes for each half-open connection";
    EXPECT_LT(after - before, 20 * 1024) << "kilobytes kept once they closed";
}
