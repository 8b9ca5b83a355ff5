// close_bench CASE: how long the program takes to answer, against a local demo server whose
// transfers stall, printed in seconds. The cases, one a process:
//   download-window  the download window's close box during a download stalled mid-body
//   main-window      the main window's close box during that download, to the end of the process
//   queued-clicks    20 double-clicks on rows that stall, then the close box, to the end
//   creation         the close box while a stalled row's creation waits, to the end
//   long-name        the file name of a 100 KB title
#include "../app/core.h"
#include "../app/program_state.h"
#include "../download/download_figures.h"
#include "../download/download_worker.h"
#include "../platform/gui/gui.h"
#include "../platform/gui/gui_widgets.h"
#include "../search/search.h"
#include "../tests/support/gui_fixture.h"
#include "../server/demo/demo_service.h"

#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point asked;

double SecondsSinceAsked() { return std::chrono::duration<double>(Clock::now() - asked).count(); }

// Lists the five demo rows, each served with bytes that stall as the behaviour says.
void ListRows(DemoService& service, Behaviour behaviour) {
    const std::string query = "Depeche Mode Remix";
    for (const DemoTrack* track : MatchDemoTracks(query)) service.ServeAudioFile(track->file, std::string(4000000, 'x'), behaviour);
    std::string path = std::filesystem::current_path() / "page.txt";
    std::ofstream(path, std::ios::binary) << DemoResultsPage(query, true);
    DeleteAllListRows(ResultsList);
    ParseResultsPage(path);
}

void DoubleClickRow(int row) {
    auto* view = qobject_cast<QTreeView*>(WidgetForControl(ResultsList));
    QPoint at = view->visualRect(view->model()->index(row, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

[[noreturn]] void RunToTheEnd() {
    while (RunLoopPass() == PassContinue) {
    }
    RunReleaseOrder();
    std::printf("%.3f\n", SecondsSinceAsked());
    std::fflush(stdout);
    std::_Exit(0);
}

void StartDownloadOfRowZero() {
    CurrentTrack = 0;
    QTest::mouseClick(WidgetForControl(DownloadButton), Qt::LeftButton, {}, QPoint(3, 3));
    RunPassesUntil([] { return WindowExists(DownloadWindow); }, 2);
    QTest::mouseClick(WidgetForControl(SaveButton), Qt::LeftButton, {}, QPoint(3, 3));
    RunPassesUntil([] { return false; }, 1.5); // a third of it arrives, then the server holds it
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "long-name") {
        std::string title = "0      " + std::string(100000, '\xDF') + ".mp3";
        asked = Clock::now();
        std::string name = DownloadFileNameRule(title);
        std::printf("%.3f\n", SecondsSinceAsked());
        return name.empty() ? 1 : 0;
    }
    char scratch[] = "/tmp/muzyka-close-XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0) return 1;
    setenv("no_proxy", "*", 1);
    DemoService service("demo.localhost");
    int port = service.Start();
    EnsureProgramStarted("demo.localhost:" + std::to_string(port));
    if (mode == "download-window" || mode == "main-window") {
        ListRows(service, Behaviour::StallMidBody);
        StartDownloadOfRowZero();
        asked = Clock::now();
        if (mode == "main-window") {
            WidgetForWindow(MainWindow)->close();
            RunToTheEnd();
        }
        WidgetForWindow(DownloadWindow)->close();
        RunPassesUntil([] { return !WindowExists(DownloadWindow) && !DownloadWorkerRunning(); }, 60);
        std::printf("%.3f\n", SecondsSinceAsked());
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (mode == "queued-clicks" || mode == "creation") {
        ListRows(service, Behaviour::StallBeforeBody);
        if (mode == "queued-clicks") {
            for (int click = 0; click < 20; ++click) DoubleClickRow(click % 5);
            asked = Clock::now();
            WidgetForWindow(MainWindow)->close();
        } else {
            DoubleClickRow(0);
            QTimer::singleShot(300, [] {
                asked = Clock::now();
                WidgetForWindow(MainWindow)->close();
            });
        }
        RunToTheEnd();
    }
    std::fprintf(stderr, "usage: close_bench download-window|main-window|queued-clicks|creation|long-name\n");
    return 2;
}
