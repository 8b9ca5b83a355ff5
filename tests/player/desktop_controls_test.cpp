// The desktop's player controls: the program on a private session bus of its own, driven by
// dbus-send and watched by dbus-monitor as a desktop would drive and watch it, with tones from
// the local service heard through the capture output.
#include "../../app/core.h"
#include "../../app/program_state.h"
#include "../../platform/audio/audio.h"
#include "../../platform/text/cp1251.h"
#include "../../platform/gui/gui.h"
#include "../../platform/gui/gui_widgets.h"
#include "../../playback/player.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/audio_test_support.h"
#include "../support/player_capture.h"
#include "../support/demo_listing.h"
#include "../support/gui_fixture.h"

#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

// Read by EnvironmentWith. The setenv in SetUpTestSuite changes what it holds, so children spawned
// after it get the private bus address.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Set once in SetUpTestSuite and shared by every test; SetUp lists each test's tracks through it.
DemoService* service = nullptr;
// The private dbus-daemon's pid, 0 until it is spawned; TearDownTestSuite ends it only when
// positive.
pid_t busDaemon = 0;
// RunPassesThroughQueuedInput pushes this as an event's control value, then watches
// LoopEventControl for it.
constexpr int QueueMarker = -2;
// One tone for each listed track; SetUp expects exactly five rows.
const double ToneFrequencies[] = {440, 550, 660, 880, 990};

// A child process with its standard output (and, if asked, its standard error) on a pipe.
struct Child {
    // 0 when the pipe or the spawn failed; every caller checks pid > 0 before waiting on it.
    pid_t pid = 0;
    // The parent's read end of the pipe, made non-blocking. It is -1 only when no pipe was made,
    // and callers close it when done.
    int output = -1;
};

// The environment of this process, with the given variables set or replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
    // An inherited entry is dropped when its name, up to and including its '=', matches one of
    // variables; all of variables are then appended. With QT_QPA_PLATFORM=offscreen, for example,
    // an inherited QT_QPA_PLATFORM=xcb is dropped because their first 16 bytes agree.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const std::string& variable : variables) replaced |= text.compare(0, variable.find('=') + 1, variable, 0, variable.find('=') + 1) == 0;
        if (!replaced) environment.push_back(text);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

// Starts a program found on PATH with one pipe. Its write end becomes the child's standard output,
// or with withErrors its standard error in place of it; standard output is then left as this
// process's. The argv and envp pointers point into arguments and into the local environment copy,
// and both live until posix_spawnp returns.
Child Spawn(const std::vector<std::string>& arguments, bool withErrors = false, const std::vector<std::string>& variables = {}) {
    int pipeEnds[2];
    // With no pipe an empty Child comes back (pid 0, output -1), so the callers' pid checks fail
    // before any read.
    if (pipe(pipeEnds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], withErrors ? 2 : 1);
    // The child keeps only the write end. Once this process also closes its own write end below, a
    // read returns 0 when the child exits.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = EnvironmentWith(variables);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    Child child;
    // posix_spawnp looks argv[0] up on PATH, so tools are named bare. On failure pid is set back
    // to 0.
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    child.output = pipeEnds[0];
    // Non-blocking, so ReadAvailable returns at once when nothing is pending and callers can keep
    // running loop passes.
    fcntl(child.output, F_SETFL, O_NONBLOCK);
    return child;
}

// Appends everything readable now. The loop ends when read gives 0 at the end of output, or -1
// when the non-blocking pipe is empty.
void ReadAvailable(int descriptor, std::string& text) {
    char buffer[4096];
    for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
}

// Pushes a marker event behind whatever is already queued, then runs passes until one reports the
// marker as its control. Everything queued before it has then been handled, provided events are
// taken in order. There is no time limit.
void RunPassesThroughQueuedInput() {
    PushEvent({EventOther, NoNumber, QueueMarker, 0});
    do RunLoopPass();
    while (LoopEventControl != QueueMarker);
}

// Runs a program to its end while the loop goes on, so that the player answers the bus; its output.
std::string RunWhileLooping(const std::vector<std::string>& arguments) {
    // dbus-send with --print-reply blocks until the player answers. The player lives in this
    // process and answers only during loop passes, so passes run between reads until the child
    // exits or 10 s have gone.
    Child child = Spawn(arguments);
    // EXPECT rather than ASSERT, so a failed spawn still returns an empty text; the loop's pid
    // check then skips the waiting.
    EXPECT_GT(child.pid, 0) << arguments[0];
    std::string text;
    for (auto start = Clock::now(); child.pid > 0 && Clock::now() - start < std::chrono::seconds(10);) {
        ReadAvailable(child.output, text);
        // WNOHANG polls, and reaps the child once it has exited.
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) break;
        RunLoopPass();
    }
    // Output written just before the exit may not have been read yet.
    ReadAvailable(child.output, text);
    close(child.output);
    // Events the call caused are handled before the test looks at player state, such as
    // PlayingTrack right after Command("Next").
    RunPassesThroughQueuedInput();
    return text;
}

std::vector<std::string> BusCall(const std::string& member, std::vector<std::string> arguments = {}) {
    // --print-reply makes dbus-send wait for the answer and print it. member is the interface and
    // method joined by a dot, and arguments follow in dbus-send's typed form, such as
    // string:Volume.
    std::vector<std::string> call = {"dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.muzyka",
                                     "/org/mpris/MediaPlayer2", member};
    call.insert(call.end(), arguments.begin(), arguments.end());
    return call;
}

// Command("Next"), for example, calls org.mpris.MediaPlayer2.Player.Next and returns the printed
// reply.
std::string Command(const std::string& name) { return RunWhileLooping(BusCall("org.mpris.MediaPlayer2.Player." + name)); }

std::string Property(const std::string& name, const std::string& interface = "org.mpris.MediaPlayer2.Player") {
    // A Properties.Get call. Tests search its printed reply for a part such as a quoted "Playing"
    // or int64 followed by the value.
    return RunWhileLooping(BusCall("org.freedesktop.DBus.Properties.Get", {"string:" + interface, "string:" + name}));
}

std::string SetVolume(const std::string& level) {
    // The level goes as text into a double variant: "0.5" becomes variant:double:0.5.
    return RunWhileLooping(BusCall("org.freedesktop.DBus.Properties.Set",
                                   {"string:org.mpris.MediaPlayer2.Player", "string:Volume", "variant:double:" + level}));
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// dbus-monitor on the session bus for what matches, once it listens (its first words come then);
// what it heard so far goes into heard.
Child StartMonitor(const std::string& match, std::string& heard) {
    // dbus-monitor prints its first lines once it has connected. Waiting for them, while passes
    // keep the player serving, keeps signals sent after this returns from being missed. After 5 s
    // with no output the monitor is returned as it is.
    Child monitor = Spawn({"dbus-monitor", "--session", match});
    for (auto start = Clock::now(); monitor.pid > 0 && heard.empty() && Clock::now() - start < std::chrono::seconds(5);) {
        RunLoopPass();
        ReadAvailable(monitor.output, heard);
    }
    return monitor;
}
void StopMonitor(Child& monitor, std::string& heard) {
    // The 100 ms give messages already sent time to reach the pipe before the last read and the
    // SIGTERM.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ReadAvailable(monitor.output, heard);
    kill(monitor.pid, SIGTERM);
    waitpid(monitor.pid, nullptr, 0);
    close(monitor.output);
}

// Loud and quiet stretches of a capture, 50 ms a step: each run as its kind and its length.
struct Stretch {
    // A step is loud when its root mean square is over 0.01.
    bool loud;
    double seconds;
};
// Step is 2205 samples, 50 ms at the tones' 44100 Hz, and a last partial step is left out. Each
// step adds 0.05 s to the run of its kind, and quiet at the end and the start is dropped, so the
// list begins and ends loud. For example, quiet 3 steps, loud 10, quiet 12, loud 8 and quiet 2
// give loud 0.5, quiet 0.6 and loud 0.4.
std::vector<Stretch> LoudnessRuns(const std::vector<float>& samples) {
    constexpr std::size_t Step = 2205;
    std::vector<Stretch> runs;
    for (std::size_t at = 0; at + Step <= samples.size(); at += Step) {
        bool loud = RootMeanSquare(&samples[at], Step) > 0.01;
        if (runs.empty() || runs.back().loud != loud) runs.push_back({loud, 0.0});
        runs.back().seconds += 0.05;
    }
    while (!runs.empty() && !runs.back().loud) runs.pop_back();
    if (!runs.empty() && !runs.front().loud) runs.erase(runs.begin());
    return runs;
}

// All tests share one private bus and one running program. Each starts from a freshly listed set
// of five tones, with nothing playing or selected.
class DesktopControlsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A session bus of the test's own: the address is its first line of output.
        Child daemon = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
        // --print-address=1 writes the bus address to descriptor 1, the pipe. With --nofork this
        // pid is the daemon itself, the one TearDownTestSuite ends.
        ASSERT_GT(daemon.pid, 0) << "dbus-daemon";
        busDaemon = daemon.pid;
        std::string address;
        // Up to 5 s for a whole line; the address is everything before its newline.
        for (auto start = Clock::now(); !Holds(address, "\n") && Clock::now() - start < std::chrono::seconds(5);) {
            ReadAvailable(daemon.output, address);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(daemon.output);
        ASSERT_TRUE(Holds(address, "\n")) << "the bus told no address";
        address.erase(address.find('\n'));
        // Set before the program starts, so that it and every tool spawned later (their
        // environment is copied from environ) meet on this bus and not the desktop's.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The assignment is meant: service is kept for every test's SetUp.
        ASSERT_TRUE(service = StartProgramAgainstDemoService());
    }
    static void TearDownTestSuite() {
        // Only a daemon that was spawned is ended, and it is then reaped.
        if (busDaemon > 0) {
            kill(busDaemon, SIGTERM);
            waitpid(busDaemon, nullptr, 0);
        }
    }
    void SetUp() override {
        // Frees whatever the previous test left, and resets pause and auto-advance, so each test
        // starts stopped.
        BASS_StreamFree(StreamHandle);
        StreamHandle = 0;
        PausedFlag = 0;
        AutoAdvance = 0;
        std::vector<std::string> files;
        // Five 4-second tones, one for each frequency, as 44100 Hz stereo MP3 at 128 kb/s.
        for (double frequency : ToneFrequencies) files.push_back(EncodeMp3(SineSamples(frequency, 0.5, 4.0, 44100, 2), 44100, 2, 128));
        // All five must be listed; the tests step through rows 0 and 1.
        ASSERT_EQ(ListDemoTracksServing(*service, files), 5);
        // Row -1 clears the selection, so a Play with nothing playing starts the first row.
        SelectListRow(ResultsList, -1);
        RunPassesThroughQueuedInput();
    }
    // StartCapture and StopCapture go in pairs within one test and share capturePath.
    void StartCapture() { capturePath = StartPlayerCapture("desktop"); }
    Capture StopCapture() { return StopPlayerCapture(capturePath); }
    // The predicate never holds, so RunPassesUntil runs passes for the whole time; the player
    // keeps playing and answering meanwhile.
    static void Wait(double seconds) { RunPassesUntil([] { return false; }, seconds); }
    std::filesystem::path capturePath;
};

TEST_F(DesktopControlsTest, PlayPauseStartsPausesAndResumesAndThePauseIsSilent) {
    StartCapture();
    // Stopped before anything plays.
    EXPECT_TRUE(Holds(Property("PlaybackStatus"), "\"Stopped\""));
    PausedFlag = 1; // an earlier track was paused with the PauseButton; a new one plays all the same
    Command("PlayPause"); // nothing plays: the first row starts, as a double-click would
    EXPECT_EQ(PlayingTrack, 0);
    EXPECT_EQ(AutoAdvance, 1);
    // Half a second of tone before the pause.
    Wait(0.5);
    EXPECT_TRUE(Holds(Property("PlaybackStatus"), "\"Playing\""));
    Command("PlayPause");
    // The stream is paused, not freed.
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPaused);
    EXPECT_EQ(PausedFlag, 1) << "the PauseButton's flag agrees";
    EXPECT_TRUE(Holds(Property("PlaybackStatus"), "\"Paused\""));
    // 0.6 s of pause. LoudnessRuns must find at least 0.5 s of it quiet, which leaves room for 50
    // ms steps that straddle the edges.
    Wait(0.6);
    Command("Play");
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPlaying);
    EXPECT_EQ(PausedFlag, 0);
    Wait(0.4);

    Capture capture = StopCapture();
    std::vector<Stretch> runs = LoudnessRuns(capture.left);
    // Leading and trailing quiet are dropped, so exactly three runs mean nothing else broke the
    // tone.
    ASSERT_EQ(runs.size(), 3u) << "the tone, the pause, the tone again";
    EXPECT_GE(runs[1].seconds, 0.5);
    // The resumed tone played 0.4 s; the check allows for steps cut at the edges.
    EXPECT_GE(runs[2].seconds, 0.3);
}

// Stop as desktops mean it: stopped at 0, nothing advances, and Play starts the row again from
// its start. Play is offered whenever a row could play or something is paused.
TEST_F(DesktopControlsTest, StopStopsAtZeroAndPlayStartsTheRowFromItsStart) {
    // Play starts row 0 because SetUp cleared the selection; Next then plays row 1.
    Command("Play");
    Command("Next");
    ASSERT_EQ(PlayingTrack, 1);
    Wait(0.8);
    // The newline pins the printed value to exactly 0, which after 0.8 s of play it must not be.
    EXPECT_FALSE(Holds(Property("Position"), "int64 0\n")) << "it plays on";
    Command("Stop");
    // Stop frees the stream rather than pausing it.
    EXPECT_EQ(StreamHandle, 0u);
    EXPECT_TRUE(Holds(Property("PlaybackStatus"), "\"Stopped\""));
    EXPECT_TRUE(Holds(Property("Position"), "int64 0")) << Property("Position");
    EXPECT_TRUE(Holds(Property("CanPlay"), "true")) << "the row can play again";
    EXPECT_TRUE(Holds(Property("CanPause"), "false"));
    Wait(4.0); // as long as the track would have lasted: nothing advances
    EXPECT_EQ(StreamHandle, 0u);

    Command("Play");
    EXPECT_EQ(PlayingTrack, 1) << "the current row, from its start";
    EXPECT_NE(StreamHandle, 0u);
    // Under 0.3 s means the row restarted rather than resuming near 0.8 s.
    EXPECT_LT(BASS_ChannelBytes2Seconds(StreamHandle, BASS_ChannelGetPosition(StreamHandle, 0)), 0.3);
    Command("Pause");
    for (int row = 0; row < TrackTableSize; ++row) TrackUrls[row].clear(); // a list with nothing to play
    Wait(0.1);
    EXPECT_TRUE(Holds(Property("CanPlay"), "true")) << "something is paused";
    Command("Stop");
    Wait(0.1);
    EXPECT_TRUE(Holds(Property("CanPlay"), "false")) << "no row could play";
}

// A new track is at 0 from the moment it starts; the volume reads back as set; the album shows
// when the server told one; the object tells all its interfaces.
TEST_F(DesktopControlsTest, PositionVolumeAlbumAndIntrospectionAreAsSet) {
    Command("Play");
    // 1.5 s in, so a position carried over from the first track would read about 1500000
    // microseconds.
    Wait(1.5);
    // Row 1's album is set as CP1251 text before Next, so the metadata of the track that then
    // starts carries it.
    TrackAlbums[1] = Cp1251FromUtf8("Альбом");
    Command("Next");
    std::string position = Property("Position");
    ASSERT_NE(position.find("int64 "), std::string::npos) << position;
    // Position is in microseconds, so under 300000 is under 0.3 s.
    EXPECT_LT(std::stoll(position.substr(position.find("int64 ") + 6)), 300000) << "not the first track's 1.5 s";
    std::string metadata = Property("Metadata");
    EXPECT_TRUE(Holds(metadata, "xesam:album")) << metadata;
    // The album comes back as UTF-8.
    EXPECT_TRUE(Holds(metadata, "string \"Альбом\"")) << metadata;
    Command("Previous");
    EXPECT_FALSE(Holds(Property("Metadata"), "xesam:album")) << "the first row has none";

    for (const char* level : {"0.5", "0.25", "0.9"}) {
        // Each level set must read back with the same digits.
        SetVolume(level);
        EXPECT_TRUE(Holds(Property("Volume"), std::string("double ") + level)) << Property("Volume");
    }
    VolumePercent = 20; // the bar moved since
    Wait(0.1);
    // 20 × 1/101 ≈ 0.198, so the reply's value begins 0.19.
    EXPECT_TRUE(Holds(Property("Volume"), "double 0.19")) << Property("Volume");

    std::string interfaces = RunWhileLooping(BusCall("org.freedesktop.DBus.Introspectable.Introspect"));
    // Each name ends in its closing quote, so org.mpris.MediaPlayer2 is not found merely as the
    // start of org.mpris.MediaPlayer2.Player.
    for (const char* name : {"org.mpris.MediaPlayer2\"", "org.mpris.MediaPlayer2.Player\"", "org.freedesktop.DBus.Properties\"",
                             "org.freedesktop.DBus.Introspectable\"", "org.freedesktop.DBus.Peer\""})
        EXPECT_TRUE(Holds(interfaces, name)) << name;
    // Ping returns nothing; dbus-send's reply header alone shows that it was answered.
    EXPECT_TRUE(Holds(RunWhileLooping(BusCall("org.freedesktop.DBus.Peer.Ping")), "method return"));
}

TEST_F(DesktopControlsTest, NextAndPreviousPlayTheNeighbouringRowsAndMetadataNamesTheTrack) {
    Command("Play"); // nothing plays and no row is selected: the first row starts
    EXPECT_EQ(PlayingTrack, 0);
    Command("Next");
    EXPECT_EQ(PlayingTrack, 1);
    EXPECT_EQ(CurrentTrack, 1);
    EXPECT_EQ(ListSelectedRow(ResultsList), 1) << "as a double-click on it";
    EXPECT_EQ(BASS_ChannelIsActive(StreamHandle), AudioPlaying);

    std::string metadata = Property("Metadata");
    std::string title = Utf8FromCp1251(TrackTitles[1]); // "Performer - Title"
    // Split at the first " - ": what follows is the title and what comes before is the performer,
    // and each must appear as its own string.
    std::size_t dash = title.find(" - ");
    ASSERT_NE(dash, std::string::npos);
    EXPECT_TRUE(Holds(metadata, "string \"" + title.substr(dash + 3) + "\"")) << metadata;
    EXPECT_TRUE(Holds(metadata, "string \"" + title.substr(0, dash) + "\"")) << metadata;
    EXPECT_TRUE(Holds(metadata, "int64 141000000")) << "2:21 in the duration column";
    EXPECT_TRUE(Holds(Property("CanGoPrevious"), "true"));

    Command("Previous");
    EXPECT_EQ(PlayingTrack, 0);
    // Previous on row 0 must leave this very stream in place, not restart it.
    AudioHandle first = StreamHandle;
    Command("Previous"); // nothing before the first row
    EXPECT_EQ(StreamHandle, first);
    EXPECT_TRUE(Holds(Property("CanGoPrevious"), "false"));
}

TEST_F(DesktopControlsTest, VolumeFromTheDesktopMovesTheBarAndZeroSilences) {
    StartCapture();
    Command("Play");
    Wait(0.4);
    // Level 0 must take the knob to 0 and the stream level to exactly 0.
    SetVolume("0");
    EXPECT_EQ(VolumePercent, 0) << "the knob follows";
    EXPECT_EQ(VolumeLevel, 0.0f);
    EXPECT_TRUE(Holds(Property("Volume"), "double 0"));
    // 0.6 s of silence, for LoudnessRuns to find as a quiet run of at least 0.5 s.
    Wait(0.6);
    SetVolume("1");
    // Level 1 maps to the knob's top, 101.
    EXPECT_EQ(VolumePercent, 101);
    Wait(0.4);
    Capture capture = StopCapture();
    std::vector<Stretch> runs = LoudnessRuns(capture.left);
    ASSERT_EQ(runs.size(), 3u) << "heard, silenced, heard";
    EXPECT_GE(runs[1].seconds, 0.5);
    SetVolume("0.5");
    // 0.5 × 101 = 50.5, and the knob is expected at 51.
    EXPECT_EQ(VolumePercent, 51);
}

// Key bindings send the calls as they are written: asking for a reply, as a method call that
// asks for none, or as a signal addressed to the player (dbus-send's own default). Each acts,
// told by what it changes.
TEST_F(DesktopControlsTest, EveryCallActsWithOrWithoutAReplyAndAsASignal) {
    // With --print-reply dbus-send waits for the answer. With --type=method_call it sends the call
    // and exits. With neither it sends a signal.
    const std::vector<std::string> forms[] = {{"--print-reply"}, {"--type=method_call"}, {}};
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(form.empty() ? "a signal" : form[0]);
        // RunWhileLooping returns when dbus-send exits, and without a reply that can happen before
        // the player acts. So RunPassesUntil runs passes for up to 5 s until done holds. The
        // lambdas capture nothing, so they convert to plain function pointers.
        auto send = [&form](const std::string& member, const std::vector<std::string>& arguments, bool (*done)()) {
            std::vector<std::string> call = {"dbus-send", "--session"};
            call.insert(call.end(), form.begin(), form.end());
            call.insert(call.end(), {"--dest=org.mpris.MediaPlayer2.muzyka", "/org/mpris/MediaPlayer2", member});
            call.insert(call.end(), arguments.begin(), arguments.end());
            RunWhileLooping(call);
            EXPECT_TRUE(RunPassesUntil(done, 5)) << member;
        };
        const std::string player = "org.mpris.MediaPlayer2.Player.";
        // The steps depend on their order: each check expects the state the step before it left.
        send(player + "Play", {}, [] { return PlayingTrack == 0 && BASS_ChannelIsActive(StreamHandle) == AudioPlaying; });
        send(player + "Next", {}, [] { return PlayingTrack == 1; });
        send(player + "Previous", {}, [] { return PlayingTrack == 0; });
        send(player + "Pause", {}, [] { return BASS_ChannelIsActive(StreamHandle) == AudioPaused; });
        send(player + "PlayPause", {}, [] { return BASS_ChannelIsActive(StreamHandle) == AudioPlaying; });
        send("org.freedesktop.DBus.Properties.Set", {"string:org.mpris.MediaPlayer2.Player", "string:Volume", "variant:double:0"},
             [] { return VolumePercent == 0; });
        send(player + "Stop", {}, [] { return StreamHandle == 0; });
        // Back to full volume with no selection, so the next form's Play starts row 0 again.
        SetVolume("1");
        SelectListRow(ResultsList, -1);
        RunPassesThroughQueuedInput();
    }
}

TEST_F(DesktopControlsTest, TheDesktopHearsOfWhatChangedAndOfNothingWhileNothingDoes) {
    // Playback starts before the monitor does, so the changes from starting are not heard.
    Command("Play");
    Wait(0.3);
    std::string heard;
    Child monitor = StartMonitor("type='signal',interface='org.freedesktop.DBus.Properties'", heard);
    ASSERT_GT(monitor.pid, 0);
    Wait(0.6); // ten ticks of a track that plays on
    Command("Pause");
    Wait(0.6);
    StopMonitor(monitor, heard);

    std::size_t changes = 0;
    // Counts each occurrence; stepping one past the last match keeps find from finding it again.
    for (std::size_t at = 0; (at = heard.find("member=PropertiesChanged", at)) != std::string::npos; ++at) ++changes;
    // Exactly one change, the pause; position moving while the track plays must send none.
    EXPECT_EQ(changes, 1u) << heard;
    EXPECT_TRUE(Holds(heard, "string \"Paused\"")) << heard;
    EXPECT_FALSE(Holds(heard, "Metadata")) << "the track did not change";
}

// Seek moves by an offset, SetPosition to a place of the track that plays (not of another); the
// desktop hears Seeked with the new place; Left and Right in the list move five seconds.
TEST_F(DesktopControlsTest, SeekSetPositionAndTheArrowKeysMoveTheTrack) {
    EXPECT_TRUE(Holds(Property("CanSeek"), "boolean false")) << "nothing plays yet";
    Command("Play");
    // Waits until more than 0.2 s has played, so there is a position to move from.
    ASSERT_TRUE(RunPassesUntil([] { return PlayingSeconds() > 0.2; }, 5));
    EXPECT_TRUE(Holds(Property("CanSeek"), "boolean true"));
    std::string heard;
    Child monitor = StartMonitor("type='signal',member='Seeked'", heard);
    ASSERT_GT(monitor.pid, 0);

    double before = PlayingSeconds();
    // Seek takes an offset in microseconds: 2000000 is 2 s forward.
    RunWhileLooping(BusCall("org.mpris.MediaPlayer2.Player.Seek", {"int64:2000000"}));
    // The new place must lie between 2 and 2.6 s past the old one.
    ASSERT_TRUE(RunPassesUntil([&] { return PlayingSeconds() >= before + 2; }, 3)) << PlayingSeconds();
    EXPECT_LT(PlayingSeconds(), before + 2.6);

    std::string metadata = Property("Metadata");
    std::size_t at = metadata.find("/org/muzyka/Muzyka/track/");
    ASSERT_NE(at, std::string::npos) << metadata;
    // The track's object path runs from its prefix up to the closing quote of the metadata string.
    std::string track = metadata.substr(at, metadata.find('"', at) - at);
    // 1000000 microseconds is 1 s into the playing track, so the position must land between 1.0
    // and 1.5 s.
    RunWhileLooping(BusCall("org.mpris.MediaPlayer2.Player.SetPosition", {"objpath:" + track, "int64:1000000"}));
    ASSERT_TRUE(RunPassesUntil([] { return PlayingSeconds() < 1.5; }, 3)) << PlayingSeconds();
    EXPECT_GE(PlayingSeconds(), 1.0);
    // Not the playing track's path; obeyed, the 3 s would have put the position past 1.9.
    RunWhileLooping(BusCall("org.mpris.MediaPlayer2.Player.SetPosition", {"objpath:/org/muzyka/Muzyka/track/999", "int64:3000000"}));
    Wait(0.2);
    EXPECT_LT(PlayingSeconds(), 1.9) << "a place of another track changes nothing";

    QTest::keyClick(WidgetForControl(SearchBox), Qt::Key_Right); // the box's own cursor key
    Wait(0.1);
    EXPECT_GE(PlayingSeconds(), 1.0);
    // Playback moved on a little meanwhile but must stay under 2.2 s.
    EXPECT_LT(PlayingSeconds(), 2.2) << "no move from a key of the search box";
    // From about 1 s, five seconds back stops at the start.
    QTest::keyClick(WidgetForControl(ResultsList), Qt::Key_Left);
    ASSERT_TRUE(RunPassesUntil([] { return PlayingSeconds() < 0.9; }, 3)) << "five seconds back: the start";
    StopMonitor(monitor, heard);
    std::size_t seeked = 0;
    for (std::size_t from = 0; (from = heard.find("member=Seeked", from)) != std::string::npos; ++from) ++seeked;
    // Three moves are heard: Seek, SetPosition to 1 s, and the Left key to 0. The refused
    // SetPosition and the search box key send none.
    EXPECT_EQ(seeked, 3u) << heard;
    EXPECT_TRUE(Holds(heard, "int64 1000000")) << heard;
    EXPECT_TRUE(Holds(heard, "int64 0")) << heard;
}

// A second launch in the session raises this player's window and ends, as desktop players do.
TEST_F(DesktopControlsTest, ASecondLaunchRaisesThePlayerThatRunsAndEndsWithZero) {
    std::string heard;
    Child monitor = StartMonitor("type='method_call',interface='org.mpris.MediaPlayer2',member='Raise'", heard);
    ASSERT_GT(monitor.pid, 0);
    // A runtime directory of its own, open to its owner only and named by this process's pid.
    std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("muzyka-second-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // Standard error goes to the pipe; the program runs offscreen with audio output null. Its bus
    // address comes from this process's environment, which is the private bus.
    Child second = Spawn({MUZYKA_PROGRAM, "--service", OfflineServiceDomain, "--audio-output", "null"}, true,
                         {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_GT(second.pid, 0);
    std::string said;
    int status = -1;
    bool raised = false;
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(10);) {
        // The comma runs one pass first and then reads the kind of event it handled; EventMedia
        // there means the Raise reached this player's loop.
        if (RunLoopPass(), LoopEventKind == EventMedia) raised = true; // the Raise reached this player's loop
        ReadAvailable(second.output, said);
        // Once the second program exits, status holds how it ended; with no exit within 10 s,
        // status stays -1.
        if (waitpid(second.pid, &status, WNOHANG) == second.pid) break;
    }
    ReadAvailable(second.output, said);
    close(second.output);
    StopMonitor(monitor, heard);
    std::filesystem::remove_all(runtime);
    // The second launch must have ended by itself, with 0 and its message on standard error.
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_TRUE(Holds(said, "a player runs already in this session; its window is raised")) << said;
    EXPECT_TRUE(Holds(heard, "member=Raise")) << heard;
    EXPECT_TRUE(raised);
    EXPECT_TRUE(WindowExists(MainWindow)) << "this player runs on";
}

TEST_F(DesktopControlsTest, TheRootNamesTheProgramAndQuitClosesIt) {
    // GetAll on the root interface; the program's name and its desktop entry name must be among
    // the strings.
    std::string root = RunWhileLooping(BusCall("org.freedesktop.DBus.Properties.GetAll", {"string:org.mpris.MediaPlayer2"}));
    EXPECT_TRUE(Holds(root, "string \"Muzyka\"")) << root;
    EXPECT_TRUE(Holds(root, "string \"muzyka\"")) << "the desktop entry";
    std::string refused = RunWhileLooping(BusCall("org.freedesktop.DBus.Properties.Set",
                                                  {"string:org.mpris.MediaPlayer2.Player", "string:Rate", "variant:double:2"}));
    // The refusal prints an error, not a method return.
    EXPECT_FALSE(Holds(refused, "method return")) << "Rate is read-only";
    EXPECT_TRUE(Holds(Property("Rate"), "double 1"));

    // Spawned without RunWhileLooping, because the loop must be watched for the pass that leaves
    // it.
    Child quit = Spawn(BusCall("org.mpris.MediaPlayer2.Quit"));
    bool left = false;
    // Up to 5 s of passes; the one that returns PassLeaveLoop ends the loop here.
    for (auto start = Clock::now(); !left && Clock::now() - start < std::chrono::seconds(5);) left = RunLoopPass() == PassLeaveLoop;
    waitpid(quit.pid, nullptr, 0);
    close(quit.output);
    EXPECT_TRUE(left) << "the loop leaves as on a close of the window";
    EXPECT_FALSE(WindowExists(MainWindow));
}

// The program itself, started as the menu starts it, where no session bus answers.
TEST(WithoutASessionBusTest, TheProgramRunsAsBeforeAndSaysSoInOneLine) {
    std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("muzyka-nobus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The bus address names a socket in the fresh directory that nothing created, so no session
    // bus answers.
    Child program = Spawn({MUZYKA_PROGRAM, "--service", OfflineServiceDomain, "--audio-output", "null"}, true,
                          {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "no-bus").string(), "QT_QPA_PLATFORM=offscreen",
                           "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_GT(program.pid, 0);
    std::string said;
    // Up to 10 s for the line about the player controls on standard error.
    for (auto start = Clock::now(); !Holds(said, "player controls") && Clock::now() - start < std::chrono::seconds(10);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ReadAvailable(program.output, said);
    }
    // Another 0.5 s to collect any later lines; the program must still be running after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ReadAvailable(program.output, said);
    // WNOHANG returns 0 while the child still runs.
    EXPECT_EQ(waitpid(program.pid, nullptr, WNOHANG), 0) << "still running";
    kill(program.pid, SIGTERM);
    waitpid(program.pid, nullptr, 0);
    close(program.output);
    std::filesystem::remove_all(runtime);

    int busLines = 0;
    for (std::size_t at = 0; at < said.size();) {
        // A last line with no newline ends at the end of the text.
        std::size_t end = std::min(said.find('\n', at), said.size());
        std::string line = said.substr(at, end - at);
        if (Holds(line, "bus") || Holds(line, "Bus") || Holds(line, "DBus")) {
            ++busLines;
            // rfind from position 0 returning 0 means the line starts with this text.
            EXPECT_EQ(line.rfind("muzyka: the desktop's player controls are off: no session bus", 0), 0u) << line;
        }
        at = end + 1;
    }
    // Exactly one line may mention the bus.
    EXPECT_EQ(busLines, 1) << said;
}

} // namespace
