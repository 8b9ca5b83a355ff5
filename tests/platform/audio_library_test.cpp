// The audio library on real MP3 streams from the local service, heard through the capture output.
#include "../../platform/audio/audio.h"
#include "../../platform/web/web.h"
#include "../../server/demo/demo_service.h"
#include "../../server/demo/mp3_encoder.h"
#include "../support/audio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

DemoService* service = nullptr;
int port = 0;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Threads that other libraries end lazily (curl's name resolver) may outlive the moment they
// were counted; what matters is that no stream leaves one behind.
bool ThreadsSettleAtMost(int limit) {
    for (Clock::time_point start = Clock::now(); SecondsSince(start) < 1.0; std::this_thread::sleep_for(milliseconds(10)))
        if (ThreadCount() <= limit) return true;
    return false;
}

class AudioLibraryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service = new DemoService("demo.localhost");
        port = service->Start();
        ASSERT_GT(port, 0);
        // One answered request: the service's own threads are all up before any thread is counted.
        std::string scratch = (std::filesystem::temp_directory_path() / "muzyka-audio-test-scratch").string();
        URLDownloadToFileA(Address("nothing"), scratch);
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        capturePath = std::filesystem::temp_directory_path() /
                      ("muzyka-capture-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
        ASSERT_TRUE(SelectAudioOutput("wav:" + capturePath.string()));
        threadsBefore = ThreadCount();
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, 0, nullptr));
    }
    void TearDown() override {
        ShutdownAudio();
        std::filesystem::remove(capturePath);
    }
    // Closes the output and reads back what was heard.
    Capture StopCapture() {
        ShutdownAudio();
        return ReadWavFile(capturePath.string());
    }
    static std::string Address(const std::string& name) {
        return "http://cs7.demo.localhost:" + std::to_string(port) + "/u42/audio/" + name + ".mp3";
    }
    static AudioHandle Serve(const std::string& name, const std::string& mp3, Behaviour behaviour = Behaviour::Normal) {
        service->ServeAudioFile(name, mp3, behaviour);
        return BASS_StreamCreateURL(Address(name), 0, 0, nullptr, nullptr);
    }
    // Polls the state until the stream has ended, for at most the given time; the states seen.
    static std::vector<AudioActivity> StatesUntilEnded(AudioHandle handle, double seconds) {
        std::vector<AudioActivity> seen;
        for (Clock::time_point start = Clock::now(); SecondsSince(start) < seconds;) {
            AudioActivity state = BASS_ChannelIsActive(handle);
            if (seen.empty() || seen.back() != state) seen.push_back(state);
            if (state == AudioStopped) break;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return seen;
    }

    std::filesystem::path capturePath;
    int threadsBefore = 0;
};

struct ToneCase {
    int rate, channels, kilobits;
    double frequency;
    float volume;
};

TEST_F(AudioLibraryTest, ToneIsHeardAt44100StereoWithItsPitchLengthAndLevel) {
    const ToneCase cases[] = {
        {44100, 2, 128, 1000.0, 0.5f},
        {22050, 1, 64, 440.0, 1.0f}, // resampled and spread to both channels
        {48000, 2, 160, 2500.0, 0.25f},
        {32000, 1, 96, 700.0, 0.75f},
    };
    const double amplitude = 0.5, seconds = 0.8;
    for (const ToneCase& tone : cases) {
        SCOPED_TRACE(std::to_string(tone.rate) + " Hz, " + std::to_string(tone.channels) + " channels");
        AudioHandle stream = Serve("tone", EncodeMp3(SineSamples(tone.frequency, amplitude, seconds, tone.rate, tone.channels),
                                                     tone.rate, tone.channels, tone.kilobits));
        ASSERT_NE(stream, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(stream, false));
        ASSERT_TRUE(BASS_ChannelSetAttribute(stream, AudioAttributeVolume, tone.volume));
        EXPECT_EQ(StatesUntilEnded(stream, 3.0).back(), AudioStopped);
        EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0)), seconds, 0.01);
        Capture capture = StopCapture();
        ASSERT_EQ(capture.rate, 44100);
        ASSERT_EQ(capture.channels, 2);
        auto [first, last] = AudibleSpan(capture.left);
        EXPECT_NEAR((last - first) / 44100.0, seconds, 0.02);
        std::size_t middle = first + 2000, count = last - first - 4000; // away from the edges
        EXPECT_NEAR(ToneFrequency(&capture.left[middle], count, 44100), tone.frequency, tone.frequency * 0.002);
        EXPECT_NEAR(ToneFrequency(&capture.right[middle], count, 44100), tone.frequency, tone.frequency * 0.002);
        // MP3 coding itself costs a few percent of the level; the volumes lie much further apart.
        double expectedRms = amplitude * tone.volume / std::sqrt(2.0);
        EXPECT_NEAR(RootMeanSquare(&capture.left[middle], count), expectedRms, expectedRms * 0.08);
        EXPECT_NEAR(RootMeanSquare(&capture.right[middle], count), expectedRms, expectedRms * 0.08);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, 0, nullptr));
    }
}

TEST_F(AudioLibraryTest, PauseHoldsThePositionAndPlayResumesItUntilTheEnd) {
    AudioHandle stream = Serve("pause", EncodeMp3(SineSamples(500, 0.5, 1.0, 44100, 2), 44100, 2, 128));
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(stream), AudioStopped) << "created streams wait for play";
    EXPECT_EQ(BASS_ChannelGetPosition(stream, 0), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(BASS_ChannelIsActive(stream), AudioPlaying);
    ASSERT_TRUE(BASS_ChannelPause(stream));
    Clock::time_point pausedAt = Clock::now();
    EXPECT_EQ(BASS_ChannelIsActive(stream), AudioPaused);
    std::uint64_t paused = BASS_ChannelGetPosition(stream, 0);
    EXPECT_GT(paused, 0u);
    EXPECT_EQ(paused % 4, 0u) << "bytes of whole 16-bit stereo frames";
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(BASS_ChannelGetPosition(stream, 0), paused);
    EXPECT_FALSE(BASS_ChannelPlay(stream, true)) << "a network stream cannot be rewound";
    Clock::time_point before = Clock::now();
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    // How long the pause lasted, as long as a busy machine made it: the capture's silence.
    double pauseSeconds = std::chrono::duration<double>(before - pausedAt).count();
    EXPECT_EQ(StatesUntilEnded(stream, 3.0), (std::vector<AudioActivity>{AudioPlaying, AudioStopped}));
    EXPECT_EQ(BASS_ChannelGetPosition(stream, 0), 44100u * 4);
    EXPECT_FALSE(BASS_ChannelPlay(stream, false)) << "an ended stream stays ended";

    // Heard: the tone, a silence as long as the pause, the rest of the tone.
    Capture capture = StopCapture();
    auto [first, last] = AudibleSpan(capture.left);
    EXPECT_NEAR((last - first) / 44100.0, 1.0 + pauseSeconds, 0.08) << "paused " << pauseSeconds << " s";
}

TEST_F(AudioLibraryTest, StallsWhileTheNetworkIsBehindThenPlaysEverything) {
    AudioHandle stream = Serve("late", EncodeMp3(SineSamples(500, 0.5, 1.0, 44100, 2), 44100, 2, 128), Behaviour::PauseMidBody);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    EXPECT_EQ(StatesUntilEnded(stream, 6.0), (std::vector<AudioActivity>{AudioPlaying, AudioStalled, AudioPlaying, AudioStopped}));
    EXPECT_EQ(BASS_ChannelGetPosition(stream, 0), 44100u * 4);
}

// A transfer cut off half-way (a server's idle cut, a restart) is asked again from the first byte
// missing: every sample is heard once, in order, the clock runs to the end.
TEST_F(AudioLibraryTest, ABrokenTransferGoesOnFromWhereItBroke) {
    const double amplitude = 0.5, seconds = 3.0;
    AudioHandle stream = Serve("cut", EncodeMp3(SineSamples(500, amplitude, seconds, 44100, 2), 44100, 2, 128), Behaviour::CutUnlessRanged);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    EXPECT_EQ(StatesUntilEnded(stream, 10.0).back(), AudioStopped);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0)), seconds, 0.01);
    EXPECT_FALSE(StreamCameShort(stream));
    std::vector<std::string> log = service->RequestLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.find("/audio/cut.mp3") != std::string::npos; }), 2);
    Capture capture = StopCapture();
    auto [first, last] = AudibleSpan(capture.left);
    EXPECT_NEAR((last - first) / 44100.0, seconds, 0.02);
    // No step anywhere: a sample lost or repeated would jump further than the sine ever moves.
    const double largestStep = 2 * M_PI * 500 / 44100 * amplitude * 1.15;
    double step = 0;
    for (std::size_t i = first + 2000; i + 1 < last - 2000; ++i) step = std::max(step, double(std::fabs(capture.left[i + 1] - capture.left[i])));
    EXPECT_LT(step, largestStep);
}

// The listener pauses for longer than the server waits for a reader: the server ends the
// connection, and the rest is asked for once the bytes held run out, with nothing lost.
TEST_F(AudioLibraryTest, APauseLongerThanTheServersIdleLimitLosesNothing) {
    HttpLimits impatient;
    impatient.idle = std::chrono::seconds(1);
    impatient.sendBufferBytes = 64 * 1024; // a server that holds little for its readers, as on a small machine
    DemoService strict("demo.localhost", impatient);
    int strictPort = strict.Start();
    ASSERT_GT(strictPort, 0);
    const double amplitude = 0.5, seconds = 40.0;
    strict.ServeAudioFile("long", EncodeMp3(SineSamples(500, amplitude, seconds, 44100, 2), 44100, 2, 320));
    std::string address = "http://cs7.demo.localhost:" + std::to_string(strictPort) + "/u42/audio/long.mp3";
    AudioHandle stream = BASS_StreamCreateURL(address, 0, 0, nullptr, nullptr);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    auto heardSeconds = [&] { return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0)); };
    auto requests = [&] {
        std::vector<std::string> log = strict.RequestLog();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.find("/audio/long.mp3") != std::string::npos; });
    };
    while (heardSeconds() < 0.5) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(BASS_ChannelPause(stream));
    std::this_thread::sleep_for(std::chrono::seconds(4)); // the pause itself: the server gives up on the reader after 1 s
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    Clock::time_point resumed = Clock::now();
    while (requests() < 2 && SecondsSince(resumed) < seconds) std::this_thread::sleep_for(milliseconds(20));
    double askedAgainAt = heardSeconds();
    ASSERT_EQ(requests(), 2) << "the server did not end the connection, or the rest was not asked for";
    // Two seconds on past the cut, then the capture is read.
    while (heardSeconds() < askedAgainAt + 2 && SecondsSince(resumed) < seconds) std::this_thread::sleep_for(milliseconds(20));
    double heard = heardSeconds();
    EXPECT_FALSE(StreamCameShort(stream));
    Capture capture = StopCapture();
    // The capture: the music up to the pause, the pause's silence, and the music from where it
    // stopped, past the point the rest was asked for, every sample once and no step anywhere.
    auto [first, last] = AudibleSpan(capture.left);
    std::size_t pauseStart = first, pauseEnd = first;
    for (std::size_t i = first, quiet = 0; i < last; ++i) {
        quiet = std::fabs(capture.left[i]) < 0.01f ? quiet + 1 : 0;
        if (quiet == 44100 / 2) pauseStart = i - quiet + 1;
        if (quiet == 0 && pauseStart > pauseEnd) pauseEnd = i;
    }
    ASSERT_GT(pauseEnd, pauseStart) << "the pause is in the capture";
    EXPECT_NEAR(double(pauseStart - first + last - pauseEnd) / 44100, heard, 0.05) << "asked again at " << askedAgainAt << " s";
    const double largestStep = 2 * M_PI * 500 / 44100 * amplitude * 1.15;
    double step = 0;
    for (std::size_t i = pauseEnd + 2000; i + 1 < last - 2000; ++i) step = std::max(step, double(std::fabs(capture.left[i + 1] - capture.left[i])));
    EXPECT_LT(step, largestStep);
    std::printf("the rest asked for at %.2f s of %.0f s, played on to %.2f s\n", askedAgainAt, seconds, heard);
}

// The server goes away in the middle of a track and a new one starts on its port: the stream
// plays what it held, asks the new server for the rest, and nothing is lost.
TEST_F(AudioLibraryTest, AServerRestartedMidTrackLosesNothing) {
    HttpLimits small;
    small.sendBufferBytes = 64 * 1024; // so that the track is still on its way when the server stops
    const double amplitude = 0.5, seconds = 40.0;
    const std::string mp3 = EncodeMp3(SineSamples(500, amplitude, seconds, 44100, 2), 44100, 2, 320);
    auto before = std::make_unique<DemoService>("demo.localhost", small);
    int restartPort = before->Start();
    ASSERT_GT(restartPort, 0);
    before->ServeAudioFile("long", mp3);
    AudioHandle stream = BASS_StreamCreateURL("http://cs7.demo.localhost:" + std::to_string(restartPort) + "/u42/audio/long.mp3", 0, 0, nullptr, nullptr);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    auto heardSeconds = [&] { return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0)); };
    while (heardSeconds() < 0.5) std::this_thread::sleep_for(milliseconds(10));
    before.reset(); // stopped: its connections end
    DemoService after("demo.localhost", small);
    ASSERT_EQ(after.Start(restartPort), restartPort);
    after.ServeAudioFile("long", mp3);
    Clock::time_point restarted = Clock::now();
    auto asked = [&] { return !after.RequestLog().empty(); };
    while (!asked() && SecondsSince(restarted) < seconds) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(asked()) << "the rest was not asked of the new server";
    double askedAt = heardSeconds();
    while (heardSeconds() < askedAt + 2 && SecondsSince(restarted) < seconds) std::this_thread::sleep_for(milliseconds(20));
    double heard = heardSeconds();
    EXPECT_FALSE(StreamCameShort(stream));
    Capture capture = StopCapture();
    auto [first, last] = AudibleSpan(capture.left);
    EXPECT_NEAR(double(last - first) / 44100, heard, 0.05) << "the rest asked for at " << askedAt << " s";
    double step = 0;
    for (std::size_t i = first + 2000; i + 1 < last - 2000; ++i) step = std::max(step, double(std::fabs(capture.left[i + 1] - capture.left[i])));
    EXPECT_LT(step, 2 * M_PI * 500 / 44100 * amplitude * 1.15) << "every sample once";
}

// A move lands where it was asked: every second of the track has its own pitch (300 Hz, 400 Hz,
// ...), so the capture tells where the sound went on from; the clock goes there too.
TEST_F(AudioLibraryTest, AMoveLandsWhereAskedAndTheClockGoesThere) {
    std::vector<float> steps;
    for (int second = 0; second < 10; ++second) {
        std::vector<float> tone = SineSamples(300 + 100 * second, 0.5, 1.0, 44100, 2);
        steps.insert(steps.end(), tone.begin(), tone.end());
    }
    AudioHandle stream = Serve("steps", EncodeMp3(steps, 44100, 2, 192));
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    auto heardSeconds = [&] { return BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0)); };
    while (heardSeconds() < 0.5) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, 6 * 44100 * 4, 0));
    Clock::time_point asked = Clock::now();
    while (heardSeconds() < 6.0 && SecondsSince(asked) < 5) std::this_thread::sleep_for(milliseconds(1));
    double clockMoved = SecondsSince(asked);
    EXPECT_NEAR(heardSeconds(), 6.0, 0.1) << "the clock at the new place";
    while (heardSeconds() < 7.5 && SecondsSince(asked) < 10) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(BASS_ChannelSetPosition(0, 0, 0));
    Capture capture = StopCapture();

    // Which pitch each 5 ms of the capture holds (the strongest of the ten, by the Goertzel
    // filter): the first of 900 Hz is where the move landed, the first of 1000 Hz a second of
    // the track later.
    constexpr std::size_t Window = 220;
    auto pitchAt = [&](std::size_t window) {
        int best = 0;
        double strongest = 0;
        for (int frequency = 300; frequency <= 1200; frequency += 100) {
            double coefficient = 2 * std::cos(2 * M_PI * frequency / 44100), previous = 0, before = 0;
            for (std::size_t i = window * Window; i < (window + 1) * Window; ++i) {
                double now = capture.left[i] + coefficient * previous - before;
                before = previous, previous = now;
            }
            double power = previous * previous + before * before - coefficient * previous * before;
            if (power > strongest) strongest = power, best = frequency;
        }
        return strongest > 1.0 ? best : 0; // 0: silence
    };
    std::size_t windows = capture.left.size() / Window, landed = 0, next = 0;
    for (std::size_t w = 0; w + 1 < windows && !next; ++w) {
        if (!landed && pitchAt(w) == 900 && pitchAt(w + 1) == 900) landed = w;
        if (landed && w > landed && pitchAt(w) == 1000 && pitchAt(w + 1) == 1000) next = w;
    }
    ASSERT_GT(landed, 0u) << "the sound of the sixth second is heard";
    ASSERT_GT(next, landed);
    const double second = double(Window) / 44100;
    std::size_t silent = 0;
    for (std::size_t w = landed; w < next; ++w) silent += pitchAt(w) == 0;
    EXPECT_EQ(silent, 0u) << "the new place plays on without a break";
    EXPECT_NEAR((next - landed) * second, 1.0, 0.05) << "landed within 50 ms of 6.0 s";
    EXPECT_LT(landed * second, 0.5 + clockMoved + 0.5) << "heard soon after the move";
    std::printf("the clock at the new place %.0f ms after the move, a second on %.2f s later\n", clockMoved * 1000, (next - landed) * second);
}

// A body that comes short however often it is asked for again ends after what came, said as such.
TEST_F(AudioLibraryTest, ABodyThatNeverComesWholeEndsAfterWhatCame) {
    AudioHandle stream = Serve("short", EncodeMp3(SineSamples(500, 0.5, 2.0, 44100, 2), 44100, 2, 128), Behaviour::ShorterThanLength);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(stream, false));
    EXPECT_EQ(StatesUntilEnded(stream, 45.0).back(), AudioStopped); // asked again for 30 s
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, 0)), 1.0, 0.05);
    EXPECT_TRUE(StreamCameShort(stream));
}

TEST_F(AudioLibraryTest, FailuresGiveNoStreamWithinTheTimeLimitAndLeaveNothingRunning) {
    std::mt19937 random(7);
    std::string noise(64 * 1024, '\0');
    for (char& byte : noise) byte = char(random());
    service->ServeAudioFile("page", "<html><body>Not a track</body></html>");
    service->ServeAudioFile("noise", noise);
    service->ServeAudioFile("stall", "never sent", Behaviour::NeverAnswer);
    struct FailureCase {
        const char* what;
        std::string address;
        double seconds; // at most
    } cases[] = {
        {"connection refused", "http://cs1.offline.localhost:9/u1/audio/x.mp3", 1.0},
        {"404", Address("missing"), 1.0},
        {"a page, not audio", Address("page"), 1.0},
        {"noise, not audio", Address("noise"), 2.0},
        {"no answer", Address("stall"), 10.5},
        {"empty address", "", 0.1},
        {"not a web address", "ftp://127.0.0.1/x.mp3", 0.1},
        {"no host", "http://", 1.0},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.what);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(BASS_StreamCreateURL(failure.address, 0, 0, nullptr, nullptr), 0u);
        EXPECT_LT(SecondsSince(start), failure.seconds);
        EXPECT_TRUE(ThreadsSettleAtMost(threadsBefore + 2)) << "the output's clock and writer only";
    }
}

TEST_F(AudioLibraryTest, FreeStopsAStreamAtOnceWhateverItIsDoing) {
    std::string mp3 = EncodeMp3(SineSamples(300, 0.5, 8.0, 44100, 2), 44100, 2, 128);
    AudioHandle playing = Serve("long", mp3);
    AudioHandle stalled = Serve("slow", mp3, Behaviour::PauseMidBody);
    ASSERT_NE(playing, 0u);
    ASSERT_NE(stalled, 0u);
    BASS_ChannelPlay(playing, false);
    std::this_thread::sleep_for(milliseconds(200)); // its ring is full and its transfer paused
    for (AudioHandle stream : {playing, stalled}) {
        Clock::time_point start = Clock::now();
        EXPECT_TRUE(BASS_StreamFree(stream));
        EXPECT_LT(SecondsSince(start), 0.1);
        EXPECT_EQ(BASS_ChannelIsActive(stream), AudioStopped);
    }
    EXPECT_TRUE(ThreadsSettleAtMost(threadsBefore + 2));
}

TEST_F(AudioLibraryTest, HandlesThatAreNotStreamsAreRefusedByEveryCall) {
    AudioHandle freed = Serve("freed", EncodeMp3(SineSamples(300, 0.5, 0.5, 44100, 2), 44100, 2, 128));
    ASSERT_NE(freed, 0u);
    ASSERT_TRUE(BASS_StreamFree(freed));
    AudioHandle next = Serve("freed", EncodeMp3(SineSamples(300, 0.5, 0.5, 44100, 2), 44100, 2, 128));
    EXPECT_GT(next, freed) << "handles are never given twice";
    for (AudioHandle handle : {AudioHandle(0), freed, AudioHandle(123456789)}) {
        SCOPED_TRACE(handle);
        float bins[1026] = {};
        EXPECT_FALSE(BASS_ChannelPlay(handle, false));
        EXPECT_FALSE(BASS_ChannelPause(handle));
        EXPECT_FALSE(BASS_StreamFree(handle));
        EXPECT_FALSE(BASS_ChannelSetAttribute(handle, AudioAttributeVolume, 0.5f));
        EXPECT_EQ(BASS_ChannelIsActive(handle), AudioStopped);
        EXPECT_EQ(BASS_ChannelGetPosition(handle, 0), ~std::uint64_t(0));
        EXPECT_EQ(BASS_ChannelBytes2Seconds(handle, 4), -1.0);
        EXPECT_EQ(BASS_ChannelGetData(handle, bins, AudioDataFft2048), 0xFFFFFFFFu);
    }
}

TEST_F(AudioLibraryTest, SpectrumShowsTheToneInItsBinWhateverTheVolumeAndHoldsWhilePaused) {
    const double binWidth = 44100.0 / 2048, frequency = 46 * binWidth; // the middle of bin 46
    AudioHandle stream = Serve("spectrum", EncodeMp3(SineSamples(frequency, 0.5, 3.0, 44100, 2), 44100, 2, 192));
    ASSERT_NE(stream, 0u);
    float bins[1026] = {};
    EXPECT_EQ(BASS_ChannelGetData(stream, bins, AudioDataFft2048), 4096u) << "silence before anything is heard";
    EXPECT_EQ(*std::max_element(bins, bins + 1024), 0.0f);
    BASS_ChannelPlay(stream, false);
    BASS_ChannelSetAttribute(stream, AudioAttributeVolume, 0.1f);
    std::this_thread::sleep_for(milliseconds(400));
    ASSERT_EQ(BASS_ChannelGetData(stream, bins, AudioDataFft2048), 4096u);
    EXPECT_NEAR(bins[46], 0.25, 0.02) << "half the amplitude, the volume aside";
    EXPECT_LT(bins[43], 0.01);
    EXPECT_LT(bins[300], 0.001);
    EXPECT_EQ(bins[1024], 0.0f) << "1024 values, no more";

    BASS_ChannelPause(stream);
    float paused[1026] = {}, later[1026] = {};
    BASS_ChannelGetData(stream, paused, AudioDataFft2048);
    std::this_thread::sleep_for(milliseconds(100));
    BASS_ChannelGetData(stream, later, AudioDataFft2048);
    EXPECT_TRUE(std::equal(paused, paused + 1024, later));
    EXPECT_NEAR(later[46], 0.25, 0.02);
}

TEST_F(AudioLibraryTest, MemoryDoesNotGrowWithStreamsCreatedAndFreed) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer holds freed memory back on purpose; its leak check covers this build";
#endif
    std::string mp3 = EncodeMp3(SineSamples(300, 0.5, 6.0, 44100, 2), 44100, 2, 128);
    service->ServeAudioFile("again", mp3);
    auto playAndFree = [] {
        AudioHandle stream = BASS_StreamCreateURL(Address("again"), 0, 0, nullptr, nullptr);
        ASSERT_NE(stream, 0u);
        BASS_ChannelPlay(stream, false);
        std::this_thread::sleep_for(milliseconds(20));
        BASS_StreamFree(stream);
    };
    // The in-process service answers from a pool of threads, and each thread's first requests
    // grow the allocator's per-thread arenas; that settles within some hundred streams here.
    for (int i = 0; i < 120; ++i) playAndFree();
    long before = ResidentKilobytes();
    for (int i = 0; i < 80; ++i) playAndFree();
    EXPECT_LT(ResidentKilobytes() - before, 1024) << "kilobytes for 80 streams; one stream's buffers alone are larger";
    EXPECT_TRUE(ThreadsSettleAtMost(threadsBefore + 2));
}

} // namespace
