// Two machines of a home network, each a network namespace with its own system bus and
// avahi-daemon: muzyka-server serves a music folder on one and announces itself; the player on
// the other, with no settings file, finds it, takes the account in its connection window, shows
// the key's pin before trusting it, then searches and plays. Run by CTest inside a network and
// mount namespace of its own (unshare), as root: this process is the player's machine.
#include "../../app/program_state.h"
#include "../../app/settings.h"
#include "../../download/download_figures.h"
#include "../../download/download_worker.h"
#include "../../server/demo/mp3_encoder.h"
#include "../../platform/audio/audio.h"
#include "../../platform/gui/browser.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../platform/text/cp1251.h"
#include "../../playback/player.h"
#include "../../server/accounts/accounts.h"
#include "../support/gui_fixture.h"
#include "../support/music_folder.h"
#include "../support/test_files.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr const char* Email = "listener@home.example";
constexpr const char* Password = "tea & biscuits";
constexpr const char* ServerAddress = "10.213.7.1";
constexpr const char* PlayerAddress = "10.213.7.2";
constexpr const char* FoundAddress = "10.213.7.1:8470";

// Starts the command in the background; its process id.
pid_t Start(const std::vector<std::string>& command, const fs::path& log) {
    pid_t child = fork();
    if (child == 0) {
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) dup2(fileno(out), 1), dup2(fileno(out), 2);
        std::vector<char*> arguments;
        for (const std::string& part : command) arguments.push_back(const_cast<char*>(part.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    return child;
}

// Waits for a line to appear in a log, at most a minute: the daemons take their time on a busy machine.
bool LogSays(const fs::path& log, const std::string& words) {
    for (int tick = 0; tick < 1200; ++tick) {
        if (FileContents(log).find(words) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class FoundOnNetworkTest : public ::testing::Test {
  protected:
    static inline fs::path root;
    static inline std::string netns;
    static inline pid_t serverMachine = -1, playerMachine = -1;

    static void SetUpTestSuite() {
        if (!std::getenv("MUZYKA_OWN_MACHINE")) {
            GTEST_SKIP() << "needs a network namespace of its own (run by CTest)";
        }
        char scratch[] = "/tmp/muzyka-network-XXXXXX";
        ASSERT_TRUE(mkdtemp(scratch));
        root = scratch;
        fs::permissions(root, fs::perms(0755)); // the daemons give up root
        fs::create_directories(root / "music");
        fs::create_directories(root / "state");
        ASSERT_TRUE(WriteTaggedMp3((root / "music/tune.mp3").string(), ToneMp3(440, 3.0), {"Tester", "Evening tune", "", 1}));
        // A larger one, to save across a lossy link: two megabytes, some fifteen hundred packets.
        ASSERT_TRUE(WriteTaggedMp3((root / "music/drive.mp3").string(), EncodeMp3(SineSamples(330, 0.5, 50.0, 44100, 2), 44100, 2, 320),
                                   {"Tester", "Night drive", "", 2}));
        ASSERT_TRUE(EnterScratchWorkingDirectory()); // where a track is saved
        ASSERT_TRUE(AccountStore((root / "state/accounts.sqlite").string()).Add(Email, Password));

        // The network: this namespace and the server's, joined by a veth pair of private addresses.
        netns = "muzyka-test-" + std::to_string(getpid());
        std::string network = "ip link set lo up && ip netns add " + netns +
                              " && ip link add mzplayer type veth peer name mzserver netns " + netns +
                              " && ip addr add " + PlayerAddress + "/24 dev mzplayer && ip link set mzplayer up && ip netns exec " +
                              netns + " sh -c 'ip addr add " + ServerAddress + "/24 dev mzserver && ip link set mzserver up && ip link set lo up'";
        ASSERT_EQ(std::system(network.c_str()), 0) << network;

        const std::string machine = MUZYKA_SOURCE "/tests/support/private_machine.sh";
        serverMachine = Start({"ip", "netns", "exec", netns, "unshare", "--pid", "--fork", "--kill-child", "--mount-proc", machine,
                               (root / "server-machine").string(), "muzyka-server-machine", "--", MUZYKA_SERVER, "--library",
                               (root / "music").string(), "--state", (root / "state").string(), "--listen",
                               std::string(ServerAddress) + ":8470"},
                              root / "server.log");
        playerMachine = Start({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", machine, (root / "player-machine").string(),
                               "muzyka-player-machine", "--", "sleep", "3600"},
                              root / "player-machine.log");
        ASSERT_TRUE(LogSays(root / "player-machine/avahi.log", "Server startup complete")) << FileContents(root / "player-machine.log");
        ASSERT_TRUE(LogSays(root / "server.log", "tracks indexed")) << FileContents(root / "server.log");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "player-machine/system_bus_socket").string()).c_str(), 1);

        // A first start: no settings file, nothing on the command line.
        setenv("XDG_CONFIG_HOME", (root / "player-config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "player-state").c_str(), 1);
        setenv("no_proxy", "*", 1);
        ConnectionWindowAtStart = true;
        EnsureProgramStarted();
    }

    static void TearDownTestSuite() {
        // A list of one row plays its track again and again: the last stream's thread ends here.
        if (StreamHandle) BASS_StreamFree(StreamHandle), StreamHandle = 0;
        for (pid_t machine : {serverMachine, playerMachine}) {
            if (machine > 0) kill(machine, SIGKILL), waitpid(machine, nullptr, 0);
        }
        if (!netns.empty()) {
            EXPECT_EQ(std::system(("ip netns del " + netns).c_str()), 0);
        }
        if (!root.empty()) fs::remove_all(root);
    }

    static void TypeInto(int control, const char* text) {
        auto* edit = qobject_cast<QLineEdit*>(WidgetForControl(control));
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QTest::keyClicks(edit, QString::fromUtf8(text));
    }
};

TEST_F(FoundOnNetworkTest, FirstStartFindsTheServerTrustsItsKeyAndPlays) {
    ASSERT_TRUE(WindowExists(ConnectionWindow)) << "the first start opens the connection window";
    // The server of the other machine shows up in the list by itself.
    ASSERT_TRUE(RunPassesUntil([] { return ListRowCount(ServerList) > 0; }, 60)) << FileContents(root / "server.log");
    EXPECT_EQ(ListCellText(ServerList, 0, 0), "Muzyka on " + CommandOutput("hostname | tr -d '\\n'"));
    ASSERT_EQ(ListCellText(ServerList, 0, 1), FoundAddress);
    SelectListRow(ServerList, 0);
    ASSERT_TRUE(RunPassesUntil([] { return ControlText(ServerBox) == FoundAddress; }, 10));
    TypeInto(EmailBox, Email);
    TypeInto(PasswordBox, Password);

    // A key not seen before is shown first, as the server's own fingerprint command prints it.
    ASSERT_TRUE(ClickThrough(ConnectButton));
    ASSERT_TRUE(RunPassesUntil([] { return !ControlText(PinText).empty(); }, 30)) << ControlText(ConnectionNote);
    std::string pin = CommandOutput(std::string(MUZYKA_SERVER) + " fingerprint --state " + (root / "state").string() + " 2>/dev/null | tr -d '\\n'");
    ASSERT_TRUE(pin.starts_with("sha256//")) << pin;
    EXPECT_EQ(ControlText(PinText), pin);
    EXPECT_EQ(ControlText(ConnectButton), "\xC4\xEE\xE2\xE5\xF0\xFF\xF2\xFC"); // "Доверять"
    EXPECT_FALSE(fs::exists(root / "player-config/muzyka/muzyka.conf")) << "nothing is written before the key is trusted";

    // Trusted: the settings are written for the user alone, and used at once.
    ASSERT_TRUE(ClickThrough(ConnectButton));
    EXPECT_FALSE(WindowExists(ConnectionWindow));
    fs::path settings = root / "player-config/muzyka/muzyka.conf";
    ASSERT_TRUE(fs::exists(settings));
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms(0600));
    std::string written = FileContents(settings);
    for (const std::string& line : {std::string("server = ") + FoundAddress, std::string("service = muzyka.home.arpa"), std::string("email = ") + Email,
                             std::string("password = ") + Password, "fingerprint = " + pin})
        EXPECT_NE(written.find(line + "\n"), std::string::npos) << line << " in\n" << written;
    ASSERT_TRUE(RunPassesUntil([] { return BrowserPageStatus(LoginBrowser) == 200; }, 30)) << BrowserPageStatus(LoginBrowser);
    EXPECT_EQ(LoginTrouble, "");

    // Search and play, over HTTPS to the other machine.
    TypeInto(SearchBox, "evening");
    ASSERT_TRUE(ClickThrough(SearchButton));
    ASSERT_TRUE(RunPassesUntil([] { return ListRowCount(ResultsList) > 0; }, 30)) << ListNotice(ResultsList);
    EXPECT_NE(ListCellText(ResultsList, 0, 0).find("Evening tune"), std::string::npos) << ListCellText(ResultsList, 0, 0);
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(RunPassesUntil([] { return StreamHandle != 0 && BASS_ChannelGetPosition(StreamHandle, 0) > 44100; }, 30));
    EXPECT_EQ(PlayingTrack, 0);
}

// F2 opens the window again with what is in use; a wrong password is refused and the window
// comes back by itself saying so; the right one logs in again, the server's key still trusted.
TEST_F(FoundOnNetworkTest, F2ChangesTheAccountAndARefusalOpensTheWindowAgain) {
    ASSERT_FALSE(WindowExists(ConnectionWindow));
    QTest::keyClick(WidgetForControl(SearchBox), Qt::Key_F2);
    ASSERT_TRUE(RunPassesUntil([] { return WindowExists(ConnectionWindow); }, 10));
    EXPECT_EQ(ControlText(ServerBox), FoundAddress);
    EXPECT_EQ(ControlText(EmailBox), Email);
    TypeInto(PasswordBox, "not the password");
    int navigations = BrowserNavigations(LoginBrowser);
    QTest::keyClick(WidgetForControl(PasswordBox), Qt::Key_Return); // Enter connects, as the button does
    ASSERT_TRUE(RunPassesUntil([] { return !WindowExists(ConnectionWindow); }, 10)) << "a trusted key is not asked about again";
    ASSERT_TRUE(RunPassesUntil([&] { return BrowserNavigations(LoginBrowser) > navigations && WindowExists(ConnectionWindow); }, 30));
    const std::string wrongAccount = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 e-mail \xE8\xEB\xE8 \xEF\xE0\xF0\xEE\xEB\xFC"; // "Неверный e-mail или пароль"
    EXPECT_EQ(ControlText(ConnectionNote), wrongAccount);
    EXPECT_EQ(LoginTrouble, wrongAccount);
    EXPECT_NE(FileContents(root / "player-config/muzyka/muzyka.conf").find("password = not the password\n"), std::string::npos);

    TypeInto(PasswordBox, Password);
    ASSERT_TRUE(ClickThrough(ConnectButton));
    EXPECT_FALSE(WindowExists(ConnectionWindow));
    ASSERT_TRUE(RunPassesUntil([] { return BrowserPageStatus(LoginBrowser) == 200; }, 30));
    EXPECT_EQ(LoginTrouble, "");
    EXPECT_EQ(ListNotice(ResultsList), "");
}

// The link between the machines loses one packet in a hundred, both ways: the track still plays
// to its end, nothing cut short.
TEST_F(FoundOnNetworkTest, ALinkThatLosesOnePacketInAHundredLosesNoMusic) {
    // Every segment a packet of its own, as on a real link (no offloads merging them), so that
    // one in a hundred is a hundredth of the track.
    ASSERT_EQ(std::system(("ethtool -K mzplayer tso off gso off gro off >/dev/null && ip netns exec " + netns +
                           " ethtool -K mzserver tso off gso off gro off >/dev/null").c_str()),
              0);
    ASSERT_EQ(std::system("nft add table inet lossy && "
                          "nft add chain inet lossy in '{ type filter hook input priority 0; }' && "
                          "nft add chain inet lossy out '{ type filter hook output priority 0; }' && "
                          "nft add rule inet lossy in iifname mzplayer numgen random mod 100 0 counter drop && "
                          "nft add rule inet lossy out oifname mzplayer numgen random mod 100 0 counter drop"),
              0);
    AutoAdvance = 0; // what the tests before left playing stops here, and nothing follows it by itself
    BASS_StreamFree(StreamHandle);
    StreamHandle = 0;
    TypeInto(SearchBox, "evening");
    ASSERT_TRUE(ClickThrough(SearchButton));
    ASSERT_TRUE(RunPassesUntil([] { return ListRowCount(ResultsList) > 0; }, 30)) << ListNotice(ResultsList);
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(RunPassesUntil([] { return StreamHandle != 0; }, 30));
    AudioHandle played = StreamHandle;
    double heard = 0;
    // Until the stream has been heard to its end (the list of one row then plays it again).
    ASSERT_TRUE(RunPassesUntil([&] {
        if (StreamHandle != played) return true;
        heard = std::max(heard, BASS_ChannelBytes2Seconds(played, BASS_ChannelGetPosition(played, 0)));
        return BASS_ChannelIsActive(played) == AudioStopped;
    }, 60));
    EXPECT_FALSE(StreamCameShort(played));
    EXPECT_NEAR(heard, 3.0, 0.1) << "the whole track";
    // And a save of two megabytes comes whole.
    TypeInto(SearchBox, "night drive");
    ASSERT_TRUE(ClickThrough(SearchButton));
    ASSERT_TRUE(RunPassesUntil([] { return ListCellText(ResultsList, 0, 0).find("Night drive") != std::string::npos; }, 30));
    CurrentTrack = 0;
    ASSERT_TRUE(ClickThrough(DownloadButton));
    ASSERT_TRUE(ClickThrough(SaveButton));
    ASSERT_TRUE(RunPassesUntil([] { return !DownloadWorkerRunning() && WindowTitle(DownloadWindow).rfind("\xD4\xE0\xE9\xEB ", 0) == 0; }, 60));
    EXPECT_EQ(WindowTitle(DownloadWindow), SavedTitle);
    fs::path saved = Utf8FromCp1251(DownloadFileNameRule(ListCellText(ResultsList, 0, 0) + ".mp3"));
    EXPECT_TRUE(FileContents(saved) == FileContents(root / "music/drive.mp3")) << "byte for byte";
    CloseWindow(DownloadWindow);
    std::string dropped = CommandOutput("nft list table inet lossy | grep -o 'packets [0-9]*'");
    std::printf("the link dropped: %s", dropped.c_str()); // one count a direction
    EXPECT_EQ(std::system("nft delete table inet lossy"), 0);
}

} // namespace
