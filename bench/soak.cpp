// A long run of the program in its window against a demo service running apart (bench/soak.sh):
// the automatic advance through the search results, a search every 10 s, a download every 30 s
// (of a row picked at random), a pause and resume every 20 s. Prints, once a minute, the
// process's resident memory, heap in use, open file descriptors, threads and CPU time over that
// minute; at the end, every download's outcome (saved files compared byte for byte with the
// music the service sends) and how long the close requests of the two windows took.
// Usage: soak_bench DOMAIN SECONDS
#include "../app/core.h"
#include "../app/program_state.h"
#include "../download/download_figures.h"
#include "../download/download_worker.h"
#include "../platform/audio/audio.h"
#include "../platform/text/cp1251.h"
#include "../platform/gui/gui.h"
#include "../platform/gui/gui_widgets.h"
#include "../tests/support/gui_fixture.h"
#include "../tests/support/test_files.h"
#include "../server/demo/demo_music.h"
#include "../server/demo/demo_service.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Clock::time_point started = Clock::now();
double Elapsed() { return std::chrono::duration<double>(Clock::now() - started).count(); }

struct Figures {
    long residentKb = 0;
    double heapMiB = 0; // allocated and not freed: unlike the resident memory, blind to fragmentation
    int descriptors = 0;
    int threads = 0;
    double cpuSeconds = 0;
};

Figures Measure() {
    Figures figures;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) figures.residentKb = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) figures.threads = std::atoi(line.c_str() + 8);
    }
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++figures.descriptors;
    struct mallinfo2 heap = mallinfo2();
    figures.heapMiB = double(heap.uordblks + heap.hblkhd) / (1 << 20);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return figures;
}

void Click(int control) { QTest::mouseClick(WidgetForControl(control), Qt::LeftButton, {}, QPoint(3, 3)); }

void DoubleClickRow(int row) {
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

void Search(const QString& text) {
    qobject_cast<QLineEdit*>(WidgetForControl(SearchBox))->setText(text);
    Click(SearchButton);
}

struct Download {
    std::string file;   // the saved file's name, in the working directory
    std::string track;  // the track file it fetches
    std::string title;  // the window's title at its end
};

// The demo piece a catalogue track file plays; -1 for none.
int PieceOf(const std::string& trackFile) {
    for (const DemoTrack& track : DemoCatalogue())
        if (track.file == trackFile) return track.piece;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: soak_bench DOMAIN SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    if (!EnterScratchWorkingDirectory()) return 1;
    srandom(1); // the same rows in every run
    setenv("no_proxy", "*", 1);
    EnsureProgramStarted(argv[1]);
    RunPassesUntil([] { return false; }, 1.5); // the login

    const QString queries[] = {"e", QString::fromUtf8("Кино"), "a", "Depeche Mode Remix", "o"};
    int searches = 0, pauses = 0, busy = 0, restarts = 0;
    std::vector<Download> downloads;
    Search(queries[searches++ % 5]);
    RunPassesUntil([] { return false; }, 0.2);
    DoubleClickRow(0);

    Figures last = Measure();
    std::printf("minute  RSS MiB  heap MiB  fds  threads  CPU s in the minute\n");
    std::printf("%6d  %7.1f  %8.1f  %3d  %7d  -\n", 0, last.residentKb / 1024.0, last.heapMiB, last.descriptors, last.threads);
    double stoppedSince = -1;
    for (int step = 1; Elapsed() < seconds; ++step) {
        RunPassesUntil([step] { return Elapsed() >= step; }, 2.0);
        int second = step;
        if (second % 10 == 0) Search(queries[searches++ % 5]);
        if (second % 20 == 0) {
            Click(PauseButton);
            ++pauses;
        }
        if (second % 20 == 1) Click(PauseButton); // and resume
        if (second % 30 == 15) { // between searches
            if (DownloadWorkerRunning()) {
                ++busy; // the last one still runs: the program would say it is busy
            } else {
                if (!downloads.empty()) downloads.back().title = WindowTitle(DownloadWindow);
                int rows = ListRowCount(ResultsList);
                CurrentTrack = rows > 0 ? int(random() % rows) : 0;
                Click(DownloadButton);
                RunPassesUntil([] { return false; }, 0.1);
                Click(SaveButton);
                RunPassesUntil([] { return DownloadWorkerRunning(); }, 1.0);
                // What the click took: the address in the box and the name of the row current then.
                std::string track = DownloadUrl.substr(DownloadUrl.rfind('/') + 1);
                track = track.substr(0, track.size() >= 4 ? track.size() - 4 : 0);
                downloads.push_back({DownloadFileNameRule(DownloadFileName), track, ""});
            }
        }
        // An advance that gave up (a round of rows that failed) starts again from the top.
        bool stopped = BASS_ChannelIsActive(StreamHandle) == AudioStopped;
        if (!stopped) {
            stoppedSince = -1;
        } else if (stoppedSince < 0) {
            stoppedSince = Elapsed();
        } else if (Elapsed() - stoppedSince > 3 && ListRowCount(ResultsList) > 0) {
            DoubleClickRow(0);
            ++restarts;
            stoppedSince = -1;
        }
        if (second % 60 == 0) {
            Figures now = Measure();
            std::printf("%6d  %7.1f  %8.1f  %3d  %7d  %.2f\n", second / 60, now.residentKb / 1024.0, now.heapMiB,
                        now.descriptors, now.threads, now.cpuSeconds - last.cpuSeconds);
            std::fflush(stdout);
            last = now;
        }
    }

    // The last download's end, then every saved file against the music the service sends.
    RunPassesUntil([] { return !DownloadWorkerRunning(); }, 40.0);
    if (!downloads.empty()) downloads.back().title = WindowTitle(DownloadWindow);
    int saved = 0, exact = 0, failed = 0, unfinished = 0;
    for (const Download& download : downloads) {
        if (download.title == SavedTitle) {
            ++saved;
            int piece = PieceOf(download.track);
            std::string contents = FileContents(Utf8FromCp1251(download.file));
            if (piece >= 0 && contents == DemoPieceMp3(piece)) ++exact;
            else std::printf("not as sent: %s (%zu bytes)\n", Utf8FromCp1251(download.file).c_str(), contents.size());
        } else if (download.title.rfind(NotSaved, 0) == 0) {
            ++failed;
            std::printf("failed: %s\n", Utf8FromCp1251(download.title).c_str());
        } else {
            ++unfinished;
        }
    }
    std::printf("searches %d, pauses %d, advance restarts %d; downloads %zu: %d saved (%d byte-exact), %d reported "
                "failed, %d unfinished; %d skipped as busy\n",
                searches, pauses, restarts, downloads.size(), saved, exact, failed, unfinished, busy);

    // Close requests: the download window mid-download, then the main window.
    Click(DownloadButton);
    RunPassesUntil([] { return false; }, 0.1);
    Click(SaveButton);
    RunPassesUntil([] { return DownloadWorkerRunning(); }, 1.0);
    bool wasRunning = DownloadWorkerRunning();
    Clock::time_point asked = Clock::now();
    WidgetForWindow(DownloadWindow)->close();
    RunPassesUntil([] { return !DownloadWorkerRunning() && !WindowExists(DownloadWindow); }, 5.0);
    std::printf("close of the download window%s: %.1f ms\n", wasRunning ? " mid-download" : "",
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    asked = Clock::now();
    WidgetForWindow(MainWindow)->close();
    while (RunLoopPass() == PassContinue) {
    }
    RunReleaseOrder();
    std::printf("close of the main window to the end of the release order: %.1f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    return 0;
}
