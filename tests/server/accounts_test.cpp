// The accounts against the real server on loopback: sessions that end with their account or
// its password, logins held back by address and by account (tries sent at once counted), the
// owner's own address never held back, unknown e-mails as slow as wrong passwords, and the
// state's files kept private.
#include "../../server/accounts/accounts.h"
#include "../../server/library/music_library.h"
#include "../../server/service/music_server.h"
#include "../support/loopback_client.h"
#include "../support/music_folder.h"
#include "../support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
const std::string Domain = "muzyka.home.arpa";

class AccountsTest : public ::testing::Test {
  protected:
    static inline fs::path root;
    static inline std::unique_ptr<MusicLibrary> library;
    static inline std::unique_ptr<MusicServer> server;
    static inline int port = -1;

    static void SetUpTestSuite() {
        char scratch[] = "/tmp/muzyka-accounts-XXXXXX";
        ASSERT_TRUE(mkdtemp(scratch));
        root = scratch;
        fs::create_directories(root / "music");
        ASSERT_TRUE(WriteTaggedMp3((root / "music/song.mp3").string(), ToneMp3(440, 1.0), {"Tester", "Song", "", 1}));
        library = std::make_unique<MusicLibrary>(std::vector<std::string>{(root / "music").string()}, (root / "library.sqlite").string());
        library->StartWalker(nullptr);
        library->WaitForFirstScan();
        server = std::make_unique<MusicServer>(Domain, *library, std::make_unique<AccountStore>(Store()), Access::SessionRequired);
        port = server->Start();
        ASSERT_GT(port, 0);
    }
    static void TearDownTestSuite() {
        server.reset();
        library.reset();
        fs::remove_all(root);
    }
    static std::string Store() { return (root / "accounts.sqlite").string(); }
    // A login from the address: its answer (the cookie in Set-Cookie when it let in).
    static Client::Answer Login(const std::string& email, const std::string& password, const char* from, int at = 0) {
        Client client(at ? at : port, from);
        auto encode = [](std::string text) {
            std::string out;
            for (char c : text) out += c == '@' ? std::string("%40") : c == ' ' ? std::string("+") : std::string(1, c);
            return out;
        };
        client.Send(Request("login." + Domain, "/?act=login&email=" + encode(email) + "&pass=" + encode(password)));
        return client.Read(std::chrono::seconds(5));
    }
    static std::string Cookie(const Client::Answer& answer) {
        std::string cookie = answer.Header("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }
    static int Search(const std::string& cookie) {
        Client client(port);
        client.Send(Request(Domain, "/gsearch.php?section=audio&q=song", cookie));
        return client.Read().status;
    }
};

TEST_F(AccountsTest, ARemovedAccountOrAChangedPasswordEndsItsSessionsInTheRunningServer) {
    AccountStore store(Store()); // as "muzyka-server account ..." does, beside the running server
    ASSERT_TRUE(store.Add("ends@home.example", "first password"));
    std::string first = Cookie(Login("ends@home.example", "first password", "127.0.1.1"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Search(first), 200);
    ASSERT_TRUE(store.ChangePassword("ends@home.example", "second password"));
    EXPECT_EQ(Search(first), 403) << "the password changed";
    std::string second = Cookie(Login("ends@home.example", "second password", "127.0.1.1"));
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(Search(second), 200);
    ASSERT_TRUE(store.Remove("ends@home.example"));
    EXPECT_EQ(Search(second), 403) << "the account went";
    EXPECT_EQ(store.List(), std::vector<std::string>{});
}

TEST_F(AccountsTest, SessionsOutliveARestartAndEndAfterThirtyDaysUnused) {
    AccountStore store(Store());
    ASSERT_TRUE(store.Add("kept@home.example", "kept password"));
    std::string cookie = Cookie(Login("kept@home.example", "kept password", "127.0.7.1"));
    ASSERT_FALSE(cookie.empty());
    // Another server over the same state, as after a restart: the session goes on.
    auto restarted = [&] {
        auto again = std::make_unique<MusicServer>(Domain, *library, std::make_unique<AccountStore>(Store()), Access::SessionRequired);
        int againPort = again->Start();
        Client client(againPort);
        client.Send(Request(Domain, "/gsearch.php?section=audio&q=song", cookie));
        return client.Read().status;
    };
    EXPECT_EQ(restarted(), 200);
    // Its last use thirty-one days ago: ended.
    for (const AccountCheck::StoredSession& stored : store.StoredSessions()) {
        EXPECT_EQ(stored.tokenDigest.find(cookie.substr(9)), std::string::npos) << "no token is stored";
        if (stored.account == "kept@home.example")
            store.KeepSession({stored.tokenDigest, stored.account, stored.usedAt - 31 * 24 * 3600});
    }
    EXPECT_EQ(restarted(), 403);
}

TEST_F(AccountsTest, TriesAreHeldBackByAddressAndByAccountButNeverFromAnAddressTheAccountUsed) {
    AccountStore store(Store());
    ASSERT_TRUE(store.Add("held@home.example", "right password"));
    ASSERT_EQ(Login("held@home.example", "right password", "127.0.2.1").status, 302); // its owner's address

    // Thirty wrong tries at once from one address: those beyond the third wait, unchecked.
    std::vector<int> statuses(30);
    std::vector<std::thread> tries;
    for (int i = 0; i < 30; ++i)
        tries.emplace_back([&statuses, i] { statuses[i] = Login("nobody@home.example", "guess", "127.0.3.1").status; });
    for (std::thread& each : tries) each.join();
    EXPECT_LE(std::count(statuses.begin(), statuses.end(), 403), 3) << "checked";
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 429), 27) << "held back";

    // Wrong tries for one account from ever new addresses: ten a minute, then 429 saying when.
    int checked = 0;
    Client::Answer last;
    for (int i = 1; i <= 12; ++i) {
        last = Login("held@home.example", "guess", ("127.0.4." + std::to_string(i)).c_str());
        checked += last.status == 403;
    }
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(last.status, 429);
    int retry = std::atoi(last.Header("Retry-After").c_str());
    EXPECT_GT(retry, 0);
    EXPECT_LE(retry, 60);
    EXPECT_EQ(Login("held@home.example", "right password", "127.0.2.2").status, 429) << "a new address waits";
    EXPECT_EQ(Login("held@home.example", "right password", "127.0.2.1").status, 302) << "its owner's address does not";

    // Ten wrong tries from the owner's own address (the same machine, or behind the same NAT)
    // do not lock the owner out.
    for (int i = 0; i < 10; ++i) Login("held@home.example", "guess", "127.0.2.1");
    EXPECT_EQ(Login("held@home.example", "right password", "127.0.2.1").status, 302);
}

// The addresses an account logged in from outlive a restart: after one, wrong tries at the
// account from other addresses still never hold back its owner at the usual address. A removed
// account takes them with it.
TEST_F(AccountsTest, TheOwnersAddressesOutliveARestart) {
    AccountStore store(Store());
    ASSERT_TRUE(store.Add("home@home.example", "right password"));
    ASSERT_EQ(Login("home@home.example", "right password", "127.0.8.1").status, 302);
    auto again = std::make_unique<MusicServer>(Domain, *library, std::make_unique<AccountStore>(Store()), Access::SessionRequired);
    int againPort = again->Start();
    ASSERT_GT(againPort, 0);
    for (int i = 1; i <= 12; ++i) Login("home@home.example", "guess", ("127.0.9." + std::to_string(i)).c_str(), againPort);
    EXPECT_EQ(Login("home@home.example", "right password", "127.0.9.50", againPort).status, 429) << "a new address waits";
    EXPECT_EQ(Login("home@home.example", "right password", "127.0.8.1", againPort).status, 302)
        << "the owner's address, known from before the restart, does not";
    ASSERT_TRUE(store.Remove("home@home.example"));
    for (const auto& [account, address] : store.RememberedAddresses()) EXPECT_NE(account, "home@home.example") << address;
}

TEST_F(AccountsTest, AnUnknownEmailIsCheckedAsLongAsAWrongPassword) {
    AccountStore store(Store());
    ASSERT_TRUE(store.Add("timed@home.example", "right password"));
    ASSERT_EQ(Login("timed@home.example", "right password", "127.0.5.1").status, 302);
    std::vector<double> unknown, wrong;
    for (int i = 0; i < 5; ++i) {
        // New addresses and e-mails for the unknown ones, the owner's address for the wrong
        // password: nothing is held back, so the check's own time is what is seen.
        auto start = Clock::now();
        EXPECT_EQ(Login("unknown" + std::to_string(i) + "@home.example", "guess", ("127.0.6." + std::to_string(i + 1)).c_str()).status, 403);
        unknown.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        EXPECT_EQ(Login("timed@home.example", "guess", "127.0.5.1").status, 403);
        wrong.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(unknown.begin(), unknown.end());
    std::sort(wrong.begin(), wrong.end());
    // The hash check takes tens of milliseconds; a look-up alone, under one.
    EXPECT_GT(unknown[2], wrong[2] * 0.5) << "medians: unknown " << unknown[2] << " ms, wrong password " << wrong[2] << " ms";
}

TEST(StateFilesTest, TheServersFilesAreTheOwnersAlone) {
    char scratch[] = "/tmp/muzyka-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch;
    fs::create_directories(root / "music");
    ASSERT_TRUE(WriteTaggedMp3((root / "music/song.mp3").string(), ToneMp3(440, 1.0), {"Tester", "Song", "", 1}));
    std::string server = MUZYKA_SERVER, state = (root / "state").string();
    ASSERT_EQ(std::system(("echo secret | " + server + " account add me@home.example --state " + state + " 2>/dev/null").c_str()), 0);
    (void)!std::system(("timeout 2 " + server + " --library " + (root / "music").string() + " --state " + state +
                 " --listen 127.0.0.1:0 >/dev/null 2>&1").c_str());
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
        struct stat status {};
        ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
        int others = status.st_mode & 077;
        EXPECT_EQ(others, 0) << entry.path();
        files += entry.is_regular_file();
    }
    EXPECT_GE(files, 2) << "the accounts and the index";
    fs::remove_all(root);
}

// The account commands as a person meets them: on a terminal the password is asked twice and
// never shown; an account that exists is not replaced; an e-mail must look like one.
TEST(AccountCommandTest, ATerminalIsAskedTwiceWithoutEchoAndAnExistingAccountIsKept) {
    char scratch[] = "/tmp/muzyka-account-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::path root = scratch;
    std::string server = MUZYKA_SERVER, state = (root / "state").string(), out = (root / "out").string();
    auto run = [&](const std::string& command) {
        int status = std::system((command + " >" + out + " 2>&1").c_str());
        return std::pair{WEXITSTATUS(status), FileContents(out)};
    };
    // Typed at a terminal (script gives the command one), a line at a time as a person types.
    auto typed = [&](const std::string& first, const std::string& second) {
        return "(sleep 0.5; printf '" + first + "\\n'; sleep 0.5; printf '" + second + "\\n'; sleep 0.5) | script -qec '" + server +
               " account add me@home.example --state " + state + "' /dev/null";
    };
    auto [differ, differing] = run(typed("first secret", "second secret"));
    EXPECT_EQ(differ, 1) << differing;
    EXPECT_NE(differing.find("the two passwords differ"), std::string::npos) << differing;
    auto [added, adding] = run(typed("typed secret", "typed secret"));
    EXPECT_EQ(added, 0) << adding;
    EXPECT_NE(adding.find("Password for me@home.example: "), std::string::npos) << adding;
    EXPECT_NE(adding.find("The same again: "), std::string::npos) << adding;
    EXPECT_EQ(adding.find("typed secret"), std::string::npos) << "the terminal showed the password: " << adding;
    AccountStore store(state + "/accounts.sqlite");
    EXPECT_TRUE(store.Accepts("me@home.example", "typed secret"));

    auto [again, refusal] = run("echo other | " + server + " account add me@home.example --state " + state);
    EXPECT_EQ(again, 1);
    EXPECT_NE(refusal.find("me@home.example exists, use account passwd"), std::string::npos) << refusal;
    EXPECT_TRUE(store.Accepts("me@home.example", "typed secret")) << "the password stays";
    auto [changed, changing] = run("echo other | " + server + " account passwd me@home.example --state " + state);
    EXPECT_EQ(changed, 0) << changing;
    EXPECT_TRUE(store.Accepts("me@home.example", "other"));
    for (const char* notEmail : {"me", "@home.example", "me@", "me @home.example", "me@home@example"}) {
        auto [status, said] = run("echo pw | " + server + " account add '" + notEmail + "' --state " + state);
        EXPECT_EQ(status, 2) << notEmail;
        EXPECT_NE(said.find("is no e-mail address"), std::string::npos) << said;
    }
    EXPECT_EQ(run(server + " account list --state " + state).second, "me@home.example\n");
    // A state folder that cannot be made says why.
    std::ofstream(root / "a file") << "not a folder";
    auto [unmade, saying] = run("echo secret | " + server + " account add me@home.example --state '" + (root / "a file" / "state").string() + "'");
    EXPECT_EQ(unmade, 1) << saying;
    EXPECT_NE(saying.find("cannot make the state folder " + (root / "a file" / "state").string() + ": Not a directory"), std::string::npos)
        << saying;
    fs::remove_all(root);
}

} // namespace

// Root adding an account to a server's state folder (the system unit's, say) acts as the folder's
// owner: every file the store makes there stays the server's to write.
TEST(AccountCommandTest, RootActsAsTheOwnerOfTheStateFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "root only";
    char scratch[] = "/tmp/muzyka-account-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    fs::permissions(scratch, fs::perms(0755)); // the way in, for the owner
    fs::path state = fs::path(scratch) / "state";
    fs::create_directories(state);
    ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0); // nobody
    std::string command = "echo secret | " + std::string(MUZYKA_SERVER) + " account add me@home.example --state " + state.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(state)) {
        struct stat info {};
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 1);
    ASSERT_TRUE(AccountStore((state / "accounts.sqlite").string()).List() == std::vector<std::string>{"me@home.example"});
    fs::remove_all(scratch);
}
