// Playback figures of the player in its window:
//   playback_bench tick DOMAIN          - searches the demo service at DOMAIN, double-clicks the
//                                          third row (a 192 kbps track) and times 1,000 ticks of
//                                          the UiTimer's procedure with their repaints
//   playback_bench screenshot DOMAIN FILE - the same, and saves the window as a PNG file
//   playback_bench latency              - with a service of its own: the time from a double-click
//                                          to the first frame handed to the output, and the gaps
//                                          between tracks on the automatic advance in a capture
#include "../app/core.h"
#include "../app/program_state.h"
#include "../platform/audio/audio.h"
#include "../platform/gui/gui.h"
#include "../platform/gui/gui_widgets.h"
#include "../playback/player.h"
#include "../playback/ui_timer.h"
#include "../search/search.h"
#include "../tests/support/audio_test_support.h"
#include "../tests/support/gui_fixture.h"
#include "../server/demo/demo_service.h"
#include "../server/demo/mp3_encoder.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void RunPassesFor(double seconds) {
    for (Clock::time_point start = Clock::now(); Since(start) < seconds;) RunLoopPass();
}

void DoubleClickRow(int row) {
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts the program against the demo service at DOMAIN, searches, and plays the third row
// (a 192 kbps track) for a few seconds.
bool PlayThirdRow(const std::string& domain) {
    EnsureProgramStarted(domain);
    RunPassesFor(0.5); // the login
    ClickControl(SearchButton);
    RunPassesFor(0.3);
    if (ListRowCount(ResultsList) < 3) return std::fprintf(stderr, "the search found no tracks\n"), false;
    DoubleClickRow(2);
    RunPassesFor(3.0);
    if (BASS_ChannelIsActive(StreamHandle) != AudioPlaying) return std::fprintf(stderr, "nothing plays\n"), false;
    return true;
}

// The GUI thread's time for one tick: the title clock, the volume bar and the 86 columns,
// with the repaint and the flush to the X server that follow, while a 192 kbps track plays.
int MeasureTick(const std::string& domain) {
    if (!PlayThirdRow(domain)) return 1;
    SetWindowTimer(MainWindow, 0, UiTimerPeriodMs, nullptr); // the ticks below are the only ones
    std::vector<double> micros;
    for (int tick = 0; tick < 1000; ++tick) {
        Clock::time_point start = Clock::now();
        OnUiTimer();
        DispatchPendingMessages();
        micros.push_back(Since(start) * 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(micros.begin(), micros.end());
    std::printf("one tick with its repaint: median %.0f us, 99th percentile %.0f us, max %.0f us (%zu ticks)\n",
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(), micros.size());
    return 0;
}

// The window's client area while the third row plays, as a PNG file.
int SaveScreenshot(const std::string& domain, const std::string& file) {
    if (!PlayThirdRow(domain)) return 1;
    VolumePercent = 70;
    RunPassesFor(4.0);
    return GrabMainWindow().save(QString::fromStdString(file), "PNG") ? 0 : 1;
}

int MeasureLatency() {
    DemoService service("demo.localhost");
    int port = service.Start();
    std::vector<const DemoTrack*> tracks = MatchDemoTracks("Depeche Mode Remix");
    const double frequencies[] = {440, 550, 660, 880, 990};
    for (std::size_t i = 0; i < tracks.size(); ++i)
        // Lengths that fall at different phases of the 55 ms tick.
        service.ServeAudioFile(tracks[i]->file, EncodeMp3(SineSamples(frequencies[i], 0.5, 0.6 + 0.017 * i, 44100, 2), 44100, 2, 192));
    std::filesystem::path capture = std::filesystem::temp_directory_path() / "muzyka-bench-advance.wav";
    EnsureProgramStarted("demo.localhost:" + std::to_string(port));
    std::filesystem::path page = std::filesystem::temp_directory_path() / "muzyka-bench-page.txt";
    std::ofstream(page, std::ios::binary) << DemoResultsPage("Depeche Mode Remix", true);
    ParseResultsPage(page.string());

    // Double-click to the first frame taken by the output; each try frees the last stream.
    std::vector<double> latencies;
    for (int attempt = 0; attempt < 15; ++attempt) {
        AudioHandle previous = StreamHandle;
        Clock::time_point clicked = Clock::now();
        DoubleClickRow(attempt % 5);
        while (StreamHandle == previous && Since(clicked) < 2) RunLoopPass();
        while (BASS_ChannelGetPosition(StreamHandle, 0) == 0 && Since(clicked) < 2)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        latencies.push_back(Since(clicked) * 1000);
        BASS_ChannelPause(StreamHandle); // nothing ends, so nothing advances
        RunPassesFor(0.1);
    }
    std::printf("double-click to first frame: median %.1f ms, min %.1f, max %.1f (%zu tries)\n", Median(latencies),
                *std::min_element(latencies.begin(), latencies.end()), *std::max_element(latencies.begin(), latencies.end()),
                latencies.size());

    // The advance through all five rows, three times, heard in a capture.
    BASS_StreamFree(StreamHandle);
    ShutdownAudio();
    SelectAudioOutput("wav:" + capture.string());
    InitialiseAudioOutput();
    for (int round = 0; round < 3; ++round) {
        PlayingTrack = -1; // the last round ended on row 4 too
        DoubleClickRow(0);
        for (Clock::time_point start = Clock::now(); PlayingTrack != 4 && Since(start) < 10;) RunLoopPass();
        BASS_ChannelPause(StreamHandle);
        RunPassesFor(0.3);
        BASS_StreamFree(StreamHandle);
        RunPassesFor(0.3);
    }
    ShutdownAudio();
    Capture heard = ReadWavFile(capture.string());
    std::filesystem::remove(capture);
    std::filesystem::remove(page);
    // Silences of at least 1 ms between the first and the last tone.
    auto [first, last] = AudibleSpan(heard.left);
    std::vector<double> gaps;
    for (std::size_t i = first; i < last;) {
        std::size_t quiet = i;
        while (quiet < last && std::abs(heard.left[quiet]) < 0.001f) ++quiet;
        if (quiet - i >= 44 && quiet - i < 44100 / 4) gaps.push_back((quiet - i) * 1000.0 / 44100); // not the pauses between rounds
        i = quiet + 1;
    }
    if (gaps.empty()) return std::printf("no gaps found\n"), 1;
    std::printf("gap between tracks on the advance: median %.1f ms, max %.1f (%zu gaps)\n", Median(gaps),
                *std::max_element(gaps.begin(), gaps.end()), gaps.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "tick")) {
        SelectAudioOutput("null");
        return MeasureTick(argv[2]);
    }
    if (argc >= 4 && !std::strcmp(argv[1], "screenshot")) {
        SelectAudioOutput("null");
        return SaveScreenshot(argv[2], argv[3]);
    }
    if (argc >= 2 && !std::strcmp(argv[1], "latency")) return MeasureLatency();
    std::fprintf(stderr, "usage: playback_bench tick DOMAIN | screenshot DOMAIN FILE | latency\n");
    return 2;
}
