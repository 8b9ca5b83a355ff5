// The audio library played into a real sound server that the test starts itself (a private
// PulseAudio with a null sink), heard by recording the sink's monitor.
#include "../../platform/audio/audio.h"
#include "../../platform/system/fault_injection.h"
#include "../../server/demo/demo_service.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/audio_test_support.h"
#include "../support/sound_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// The bin of the spectrum where a tone of this frequency stands.
int BinOf(double frequency) { return int(frequency * 2048 / 44100 + 0.5); }

// The longest stretch of silence between two samples, in milliseconds.
double LongestSilenceMs(const std::vector<float>& heard, std::size_t first, std::size_t last) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = first; i < last; ++i) {
        run = std::abs(heard[i]) < 0.01f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest / 44.1;
}

int LoudestBin(AudioHandle stream) {
    float bins[1024] = {};
    if (BASS_ChannelGetData(stream, bins, AudioDataFft2048) == AudioDataFailed) return -1;
    return int(std::max_element(bins + 1, bins + 1024) - bins);
}

class SoundServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service = new DemoService("demo.localhost");
        port = service->Start();
        server = new PrivateSoundServer;
        if (server->running()) recorder = new MonitorRecorder;
    }
    static void TearDownTestSuite() {
        ShutdownAudio();
        delete recorder;
        delete server;
        delete service;
    }
    void SetUp() override {
        ASSERT_GT(port, 0);
        ASSERT_TRUE(server->running()) << "pulseaudio did not start";
        ASSERT_TRUE(recorder->recording());
    }
    void TearDown() override { ShutdownAudio(); }

    // Opens the output and makes a stream of the samples (44100 Hz stereo).
    static AudioHandle Open(const std::string& choice, const std::string& name, const std::vector<float>& samples) {
        EXPECT_TRUE(SelectAudioOutput(choice));
        EXPECT_TRUE(BASS_Init(-1, 44100, 0, 0, nullptr));
        service->ServeAudioFile(name, EncodeMp3(samples, 44100, 2, 192));
        std::string address = "http://cs7.demo.localhost:" + std::to_string(port) + "/u42/audio/" + name + ".mp3";
        return BASS_StreamCreateURL(address, 0, 0, nullptr, nullptr);
    }
    static double SecondsHeard(AudioHandle stream) {
        return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0));
    }

    static DemoService* service;
    static int port;
    static PrivateSoundServer* server;
    static MonitorRecorder* recorder;
};

DemoService* SoundServerTest::service = nullptr;
int SoundServerTest::port = 0;
PrivateSoundServer* SoundServerTest::server = nullptr;
MonitorRecorder* SoundServerTest::recorder = nullptr;

// A tone of 1 kHz for a second, then of 3 kHz: the clock and the spectrum follow the sink.
TEST_F(SoundServerTest, ClockAndSpectrumFollowWhatTheSoundServerPlays) {
    std::vector<float> samples = SineSamples(1000.0, 0.5, 1.0, 44100, 2), higher = SineSamples(3000.0, 0.5, 1.5, 44100, 2);
    samples.insert(samples.end(), higher.begin(), higher.end());
    const Clock::time_point start = Clock::now();
    AudioHandle stream = Open("auto", "two-tones", samples);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(OpenedAudioOutput(), "pulse") << "the sound server comes first when it answers";
    const Clock::time_point played = Clock::now();
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));

    // Each 20 ms: the clock beside what the sink has played, and the spectrum's loudest column.
    struct Look {
        Clock::time_point at; // just before the look, and just after it
        double clock;
        int bin;
        Clock::time_point after;
    };
    std::vector<Look> looks;
    while (BASS_ChannelIsActive(stream) != AudioStopped && Clock::now() - played < std::chrono::seconds(5)) {
        Look look{Clock::now(), SecondsHeard(stream), LoudestBin(stream), {}};
        look.after = Clock::now();
        looks.push_back(look);
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_NEAR(SecondsHeard(stream), 2.5, 0.01) << "stopped once all of it was heard";
    const Recording recording = recorder->Since(start);
    const std::vector<float>& heard = recording.left;
    const std::vector<Recording::Block>& blocks = recording.blocks;
    auto [first, last] = AudibleSpan(heard);
    ASSERT_GT(last, first);
    EXPECT_NEAR((last - first) / 44100.0, 2.5, 0.03) << "all of it, once";
    EXPECT_NEAR(ToneFrequency(&heard[first + 2000], 30000, 44100), 1000.0, 2.0);
    EXPECT_NEAR(ToneFrequency(&heard[first + 44100 + 2000], 30000, 44100), 3000.0, 6.0);

    // What the sink had played of the stream by a moment: the audible frames of the blocks that
    // had arrived, less the recorder's own block.
    auto sinkSecondsAt = [&](Clock::time_point moment) {
        std::size_t frames = first;
        for (const Recording::Block& block : blocks)
            if (block.arrived <= moment) frames = block.firstFrame + Recording::BlockFrames;
        return std::max(0.0, (double(frames) - double(first)) / 44100.0);
    };
    // A busy machine may stop this thread between the moment of a look and the look itself now
    // and then: the clock must follow the sink throughout (its middle within 50 ms), and nine
    // looks in ten within 100 ms; a clock that ran off (the output's queue not counted, say)
    // would miss at every look.
    std::vector<double> misses;
    for (const Look& look : looks) {
        double sink = sinkSecondsAt(look.at);
        if (sink < 0.1 || sink > 2.3) continue; // the clock runs while the sink plays
        misses.push_back(std::fabs(look.clock - sink));
    }
    ASSERT_GT(misses.size(), 60u);
    std::sort(misses.begin(), misses.end());
    EXPECT_LT(misses[misses.size() / 2], 0.05) << "the middle miss";
    EXPECT_LT(misses[misses.size() * 9 / 10], 0.1) << "nine in ten";

    // The spectrum turns to 3 kHz when the sink does, as it does with the null output: at the
    // same columns, and not before the higher tone is heard. It turned between the last look
    // that saw 1 kHz and the first that saw 3 kHz, however far apart a busy machine put them.
    const Clock::time_point sinkTurned = blocks[(first + 44100) / Recording::BlockFrames].arrived;
    auto turned = std::find_if(looks.begin(), looks.end(), [](const Look& look) { return look.bin == BinOf(3000.0); });
    ASSERT_NE(turned, looks.begin());
    ASSERT_NE(turned, looks.end());
    EXPECT_EQ(std::prev(turned)->bin, BinOf(1000.0));
    EXPECT_LT(Milliseconds(std::prev(turned)->at - sinkTurned), 100.0) << "turned late";
    EXPECT_GT(Milliseconds(turned->after - sinkTurned), -100.0) << "turned early";
}

TEST_F(SoundServerTest, PauseAndVolumeAreHeardWithin60MsAndNothingIsLost) {
    const Clock::time_point start = Clock::now();
    AudioHandle stream = Open("pulse", "steady", SineSamples(1000.0, 0.5, 3.0, 44100, 2));
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    std::this_thread::sleep_for(milliseconds(800));
    const float full = 0.5f / std::sqrt(2.0f);

    // How late a change is heard, in the track's own time: where the recording changes, less
    // where the stream's clock (what the sink plays now) stood when it was asked. Measured so, a
    // recorder that a busy machine wakes late does not count against the player.
    auto streamSecondsOf = [&](const Recording::Block& block) {
        const Recording recording = recorder->Since(start);
        return (double(block.firstFrame) - double(AudibleSpan(recording.left).first)) / 44100.0;
    };
    Clock::time_point asked = Clock::now();
    double clockAsked = SecondsHeard(stream);
    BASS_ChannelSetAttribute(stream, AudioAttributeVolume, 0.25f);
    std::this_thread::sleep_for(milliseconds(300));
    auto quieter = recorder->Since(start).FirstBlockAfter(asked, [&](float level) { return level < full * 0.3f; });
    ASSERT_NE(quieter.arrived, Clock::time_point::max()) << "the volume";
    EXPECT_LT((streamSecondsOf(quieter) - clockAsked) * 1000, 60.0) << "the volume";

    asked = Clock::now();
    ASSERT_TRUE(BASS_ChannelPause(stream));
    double pausedAt = SecondsHeard(stream);
    std::this_thread::sleep_for(milliseconds(400));
    auto silent = recorder->Since(start).FirstBlockAfter(asked, [](float level) { return level < 0.001f; });
    ASSERT_NE(silent.arrived, Clock::time_point::max()) << "the pause";
    EXPECT_LT((streamSecondsOf(silent) - pausedAt) * 1000, 60.0) << "the pause";
    EXPECT_EQ(SecondsHeard(stream), pausedAt) << "the clock stands still";
    EXPECT_EQ(recorder->Since(start).FirstBlockAfter(silent.arrived, [](float level) { return level > 0.01f; }).arrived,
              Clock::time_point::max())
        << "nothing heard while paused";

    asked = Clock::now();
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    auto again = recorder->Since(start).FirstBlockAfter(asked, [](float level) { return level > 0.01f; });
    for (int i = 0; i < 30 && again.arrived == Clock::time_point::max(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
        again = recorder->Since(start).FirstBlockAfter(asked, [](float level) { return level > 0.01f; });
    }
    EXPECT_LT(Milliseconds(again.arrived - asked), 60.0) << "the resumption";
    for (int i = 0; i < 400 && BASS_ChannelIsActive(stream) != AudioStopped; ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(BASS_ChannelIsActive(stream), AudioStopped);
    std::this_thread::sleep_for(milliseconds(100));

    // Every frame heard once: what was queued at the pause came after it.
    std::vector<float> heard = recorder->Since(start).left;
    std::size_t audible = std::count_if(heard.begin(), heard.end(), [](float x) { return std::abs(x) > 0.002f; });
    EXPECT_NEAR(audible / 44100.0, 3.0, 0.05);
}

// Both cores kept busy by other programs: the tone comes out whole.
TEST_F(SoundServerTest, NoGapWhileOtherProgramsKeepTheCoresBusy) {
    std::vector<pid_t> busy;
    for (int i = 0; i < 2; ++i)
        if (pid_t child = fork(); child == 0) {
            volatile int spin = 0; // a read of it each time round: the loop is never optimised away
            while (spin == 0) {
            }
        } else {
            busy.push_back(child);
        }
    const Clock::time_point start = Clock::now();
    AudioHandle stream = Open("pulse", "long", SineSamples(440.0, 0.5, 10.0, 44100, 2));
    bool played = stream && BASS_ChannelPlay(stream, false);
    for (int i = 0; played && i < 1200 && BASS_ChannelIsActive(stream) != AudioStopped; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(100));
    for (pid_t child : busy) kill(child, SIGKILL), waitpid(child, nullptr, 0);
    ASSERT_TRUE(played);

    std::vector<float> heard = recorder->Since(start).left;
    auto [first, last] = AudibleSpan(heard);
    ASSERT_GT(last, first);
    EXPECT_LT(LongestSilenceMs(heard, first, last), 40.0);
    EXPECT_NEAR((last - first) / 44100.0, 10.0, 0.05);
}

#ifdef MUZYKA_FAULT_INJECTION
// The sound server takes its whole queue from the stream when play starts; a stream's thread
// that a busy machine wakes late just then still finds decoded audio to give.
TEST_F(SoundServerTest, AStreamWokenLateAsPlayStartsLosesNothing) {
    const Clock::time_point start = Clock::now();
    ArmFault(FaultPoint::StreamWake, 1);
    AudioHandle stream = Open("pulse", "woken-late", SineSamples(1000.0, 0.5, 2.0, 44100, 2));
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    for (int i = 0; i < 600 && BASS_ChannelIsActive(stream) != AudioStopped; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_GE(FaultUses(FaultPoint::StreamWake), 1) << "the thread slept with a full ring and was woken late";
    std::vector<float> heard = recorder->Since(start).left;
    auto [first, last] = AudibleSpan(heard);
    ASSERT_GT(last, first);
    EXPECT_LT(LongestSilenceMs(heard, first, last), 2.0);
    EXPECT_NEAR((last - first) / 44100.0, 2.0, 0.01) << "all of it, once";
}
#endif

// Without a server: auto falls back to PortAudio's device (ALSA's null device here) and, with
// no device either, to the null output; pulse alone falls back to the null output.
TEST_F(SoundServerTest, WithoutAServerTheDeviceAndThenTheNullOutputPlay) {
    std::string saved = std::getenv("PULSE_SERVER");
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("muzyka-no-server-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("PULSE_SERVER", ("unix:" + (folder / "none").string()).c_str(), 1);
    setenv("HOME", folder.c_str(), 1);
    struct Case {
        const char* choice;
        const char* alsaDefault; // ~/.asoundrc
        const char* opened;
    } cases[] = {
        {"auto", "pcm.!default { type null }\n", "portaudio"},
        {"auto", "pcm.!default { type hw card 99 }\n", "null"},
        {"pulse", "pcm.!default { type null }\n", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " with " + c.alsaDefault);
        std::ofstream(folder / ".asoundrc") << c.alsaDefault;
        AudioHandle stream = Open(c.choice, "fallback", SineSamples(1000.0, 0.5, 0.5, 44100, 2));
        EXPECT_EQ(OpenedAudioOutput(), c.opened);
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(stream, false));
        for (int i = 0; i < 200 && BASS_ChannelIsActive(stream) != AudioStopped; ++i) std::this_thread::sleep_for(milliseconds(10));
        EXPECT_NEAR(SecondsHeard(stream), 0.5, 0.01) << "played to its end";
        ShutdownAudio();
    }
    setenv("HOME", home.c_str(), 1);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    std::filesystem::remove_all(folder);
}

} // namespace
