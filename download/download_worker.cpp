#include "download_worker.h"

#include "../app/program_state.h"
#include "../platform/files/files.h"
#include "../platform/system/threads.h"
#include "../platform/gui/gui.h"
#include "../platform/web/web.h"
#include "download_figures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t DownloadBlockSize = 40960;
constexpr std::size_t ProbeAnswerLength = 20;

const std::string SavedTitle = "\xD4\xE0\xE9\xEB \xF3\xF1\xEF\xE5\xF8\xED\xEE \xF1\xEE\xF5\xF0\xE0\xED\xB8\xED!"; // "Файл успешно сохранён!"
const std::string NotSavedTitle = "\xD4\xE0\xE9\xEB \xED\xE5 \xF1\xEE\xF5\xF0\xE0\xED\xB8\xED: ";                  // "Файл не сохранён: "
const std::string NoConnectionReason = "\xED\xE5\xF2 \xF1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xFF";                 // "нет соединения"
const std::string ServerAnsweredReason = "\xF1\xE5\xF0\xE2\xE5\xF0 \xEE\xF2\xE2\xE5\xF2\xE8\xEB ";            // "сервер ответил "
const std::string BrokenReason = "\xEF\xE5\xF0\xE5\xE4\xE0\xF7\xE0 \xEF\xF0\xE5\xF0\xE2\xE0\xED\xE0";            // "передача прервана"
const std::string NotStartedReason = "\xED\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xED\xE0\xF7\xE0\xF2\xFC"; // "не удалось начать"
const std::string NotAudioReason = "\xFD\xF2\xEE \xED\xE5 \xE7\xE2\xF3\xEA"; // "это не звук"
const std::string WriteFailedReason = "\xED\xE5 \xF3\xE4\xE0\xEB\xEE\xF1\xFC \xE7\xE0\xEF\xE8\xF1\xE0\xF2\xFC \xF4\xE0\xE9\xEB"; // "не удалось записать файл"

// What the worker has to show, written by the worker and shown by the GUI thread at its own
// pace, in the order the worker made it: the size first, then the running figures, then the end.
struct Figures {
    bool sizeKnown = false;
    std::int64_t size = 0;
    std::int64_t received = 0;
    std::int64_t position = 0; // the last Received that did not exceed Size
    bool receivedChanged = false;
    bool ended = false;
    std::string endTitle;
};
std::mutex figuresMutex;
Figures figures; // under figuresMutex
bool sizeShown = false; // GUI thread

// The worker's thread and what the GUI thread needs to stop it.
std::thread workerThread;
std::atomic<bool> workerAtWork{false};
std::atomic<bool> stopRequested{false};
std::mutex transferMutex;
std::vector<BodyReader*> openTransfers; // under transferMutex: the download's request and its probe
int threadsStarted = 0;

// The files saved in this run, with the address each was saved from (worker thread only, one
// worker at a time): a different track never takes the place of one saved before it.
std::map<std::string, std::string> savedThisRun;

// A process that ends without the release order (a test, say) still stops its worker first.
struct StopAtExit {
    ~StopAtExit() {
        if (workerThread.joinable()) StopDownloadWorker();
    }
} stopAtExit;

// The GUI thread's side: the figures as they stand, applied to the window's controls by number.
void ShowDownloadFigures() {
    Figures now;
    {
        std::lock_guard<std::mutex> lock(figuresMutex);
        now = figures;
        figures.receivedChanged = false;
    }
    if (stopRequested) return; // a stopped worker shows nothing more
    int shift = ProgressShift(now.size);
    if (now.sizeKnown && !sizeShown) {
        sizeShown = true;
        SetControlText(SizeLabel, SizeLabelText(now.size));
        SetProgressRange(DownloadProgress, 0, int(now.size >> shift));
    }
    if (now.receivedChanged) {
        SetControlText(ReceivedLabel, ReceivedLabelText(now.received));
        SetProgressPosition(DownloadProgress, int(now.position >> shift));
    }
    if (now.ended) {
        SetWindowTitle(DownloadWindow, now.endTitle);
        SetProgressPosition(DownloadProgress, 0);
        if (workerThread.joinable()) workerThread.join();
    }
}

// The GUI thread is asked to show the figures when the size is known, at the end, and in
// between at most once in this interval: more often than its ticks, but never once per block,
// which at loopback speeds would keep it (and the X server) busier than the transfer.
constexpr auto ShowInterval = std::chrono::milliseconds(40);

void Publish(const std::function<void(Figures&)>& change, bool showAtOnce) {
    static Clock::time_point lastShown;
    {
        std::lock_guard<std::mutex> lock(figuresMutex);
        change(figures);
    }
    Clock::time_point now = Clock::now();
    if (!showAtOnce && now - lastShown < ShowInterval) return;
    lastShown = now;
    CallOnGuiThread(ShowDownloadFigures);
}

// Sends a transfer where the GUI thread can stop it, from before it is sent.
BodyReader* OpenStoppable(BodyReader* (*create)(const std::string&), const std::string& address) {
    BodyReader* transfer = create(address);
    {
        std::lock_guard<std::mutex> lock(transferMutex);
        openTransfers.push_back(transfer);
        if (stopRequested) StopBodyReader(transfer);
    }
    WaitForHeaders(transfer);
    return transfer;
}

void CloseStoppable(BodyReader* transfer) {
    {
        std::lock_guard<std::mutex> lock(transferMutex);
        std::erase(openTransfers, transfer);
    }
    CloseBodyReader(transfer);
}

std::string FailureTitle(BodyEnd end, int status, bool writeFailed) {
    if (writeFailed) return NotSavedTitle + WriteFailedReason;
    switch (end) {
    case BodyEnd::NoConnection: return NotSavedTitle + NoConnectionReason;
    case BodyEnd::Refused: return NotSavedTitle + ServerAnsweredReason + std::to_string(status);
    default: return NotSavedTitle + BrokenReason;
    }
}

// The name, or "NAME (2).mp3" and so on when this run saved a different track under it.
std::string NameOfItsOwn(const std::string& name, const std::string& address) {
    std::size_t dot = name.size() >= 4 && name.ends_with(".mp3") ? name.size() - 4 : name.size();
    std::string candidate = name;
    for (int number = 2;; ++number) {
        auto saved = savedThisRun.find(candidate);
        if (saved == savedThisRun.end() || saved->second == address) return candidate;
        candidate = name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
    }
}

} // namespace

std::int64_t ProbeContentLength(const std::string& address) {
    BodyReader* probe = OpenStoppable(CreateProbe, address);
    std::int64_t length = ReadContentLength(ProbeHeaderValue(probe, ProbeAnswerLength));
    CloseStoppable(probe);
    return length;
}

int DownloadWorker(const std::string& addressArgument, const std::string& downloadFileName) {
    const std::string address = addressArgument;
    const std::string fileName = NameOfItsOwn(DownloadFileNameRule(downloadFileName), address);
    const std::string partName = fileName + ".part";
    std::vector<char> block(DownloadBlockSize);
    OutputFile* file = CreateOutputFile(partName);
    bool writeFailed = !file;

    BodyReader* request = OpenStoppable(CreateBodyReader, address);
    std::int64_t size = std::max<std::int64_t>(0, ProbeContentLength(address)); // no length, or nonsense: 0
    Publish([size](Figures& f) {
        f.sizeKnown = true;
        f.size = size;
    }, true);

    std::int64_t received = 0;
    std::string head; // the body's first bytes, to tell a track from a page or garbage
    while (!stopRequested && !writeFailed) {
        std::size_t count = ReadBodyBlock(request, block.data(), block.size());
        if (count == 0 || stopRequested) break;
        received += std::int64_t(count);
        if (head.size() < MpegAudioTestBytes) head.append(block.data(), std::min(count, MpegAudioTestBytes - head.size()));
        Publish([received, size](Figures& f) {
            f.received = received;
            if (received <= size) f.position = received;
            f.receivedChanged = true;
        }, false);
        writeFailed = !WriteOutputFile(file, block.data(), count);
    }
    int status = 0;
    BodyEnd end = BodyReaderEnd(request, status);
    CloseStoppable(request);
    if (stopRequested) { // the GUI thread stopped it: nothing half-done is left
        CloseOutputFile(file);
        RemoveFile(partName);
        workerAtWork = false;
        return 0;
    }
    bool finished = file && FinishOutputFile(file);
    writeFailed = writeFailed || !finished;
    bool audio = LooksLikeMpegAudio(head.data(), head.size());
    bool saved = end == BodyEnd::Complete && !writeFailed && audio && ReplaceFile(partName, fileName);
    if (end == BodyEnd::Complete && audio && !saved) writeFailed = true;
    if (saved) savedThisRun[fileName] = address;
    else RemoveFile(partName); // a full disk is freed; an earlier file of the name stays as it was
    std::string title = saved                                                 ? SavedTitle
                        : end == BodyEnd::Complete && !writeFailed && !audio ? NotSavedTitle + NotAudioReason
                                                                              : FailureTitle(end, status, writeFailed);
    Publish([&title](Figures& f) {
        f.ended = true;
        f.endTitle = title;
    }, true);
    workerAtWork = false;
    return 0;
}

void StartDownloadWorker() {
    if (workerThread.joinable()) workerThread.join(); // ended; only its thread was left
    stopRequested = false;
    sizeShown = false;
    {
        std::lock_guard<std::mutex> lock(figuresMutex);
        figures = Figures{};
    }
    workerAtWork = true;
    if (StartThread(workerThread, [address = DownloadUrl, name = DownloadFileName] { DownloadWorker(address, name); })) {
        DownloadThread = ++threadsStarted;
    } else { // nothing was sent or written
        workerAtWork = false;
        DownloadThread = 0;
        SetWindowTitle(DownloadWindow, NotSavedTitle + NotStartedReason);
    }
}

bool DownloadWorkerRunning() { return workerAtWork; }

void StopDownloadWorker() {
    {
        std::lock_guard<std::mutex> lock(transferMutex);
        stopRequested = true;
        for (BodyReader* transfer : openTransfers) StopBodyReader(transfer);
    }
    if (workerThread.joinable()) workerThread.join();
    workerAtWork = false;
}
