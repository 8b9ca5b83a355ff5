#include "download_window.h"

#include "../app/program_state.h"
#include "../platform/gui/gui.h"
#include "download_worker.h"

namespace {

const std::string DownloadWindowTitle = "\xD1\xEA\xE0\xF7\xE0\xF2\xFC \xF1 \xCF\xF0\xEE\xE3\xF0\xE5\xF1\xF1-\xC1\xE0\xF0"; // "Скачать с Прогресс-Бар"
const std::string SizeLabelInitial = "\xD0\xE0\xE7\xEC\xE5\xF0 \xF4\xE0\xE9\xEB\xE0 : ";      // "Размер файла : "
const std::string ReceivedLabelInitial = "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE \xE1\xE0\xE9\xF2 : "; // "Получено байт : "
const std::string SaveButtonText = "\xD1\xEA\xE0\xF7\xE0\xF2\xFC";                            // "Скачать"
const std::string NoAddressTitle = "\xD4\xE0\xE9\xEB \xED\xE5 \xF1\xEE\xF5\xF0\xE0\xED\xB8\xED: \xED\xE5\xF2 \xE0\xE4\xF0\xE5\xF1\xE0"; // "Файл не сохранён: нет адреса"
const std::string BusyText = "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 \xE7\xE0\xED\xFF\xF2\xE0!"; // "Программа занята!"

// The row text of CurrentTrack, empty when the list has no such row.
std::string CurrentRowText() { return ListCellText(ResultsList, CurrentTrack, 0); }

// The track the window was opened for: a file is named after the track whose address it
// holds, whatever row the list or the player has moved to since.
std::string openedAddress, openedRowText;

// The row text for the address in the box: the opened track's, or that of the row of the list
// that has this address; the opened track's when none has.
std::string RowTextOf(const std::string& address) {
    if (address == openedAddress) return openedRowText;
    for (int row = 0; row < ListRowCount(ResultsList) && row < TrackTableSize; ++row)
        if (TrackUrls[row] == address) return ListCellText(ResultsList, row, 0);
    return openedRowText;
}

} // namespace

void OpenDownloadWindow(int) {
    // An index outside the table or the list reads no address: one that a longer search left
    // behind the list would be saved under the name of no row.
    bool listed = CurrentTrack >= 0 && CurrentTrack < TrackTableSize && CurrentTrack < ListRowCount(ResultsList);
    DownloadUrl = listed ? TrackUrls[CurrentTrack] : std::string();
    openedAddress = DownloadUrl;
    openedRowText = CurrentRowText();
    CloseWindow(DownloadWindow); // no close event: a worker at work goes on
    CreateTopLevelWindow(DownloadWindow, DownloadWindowTitle, 370, 130, FrameCloseBoxOnly, BackgroundButtonFace);
    if (!WindowExists(DownloadWindow)) return;
    const ControlParent onWindow{DownloadWindow};
    CreateEdit(AddressBox, onWindow, 15, 15, 340, 20, DownloadUrl, EditSunken);
    CreateProgressBar(DownloadProgress, onWindow, 15, 40, 340, 20);
    CreateStaticText(SizeLabel, onWindow, 15, 70, 250, 17, SizeLabelInitial);
    CreateStaticText(ReceivedLabel, onWindow, 15, 90, 250, 17, ReceivedLabelInitial);
    CreateGroupFrame(DownloadFrame, onWindow, 5, 0, 360, 120, "");
    CreatePushButton(SaveButton, onWindow, 280, 80, 70, 20, SaveButtonText);
    ShowWindow(DownloadWindow);
    SetWindowTitle(DownloadWindow, CurrentRowText());
}

void StartDownload(int) {
    DownloadUrl = ControlText(AddressBox);
    DownloadFileName = RowTextOf(DownloadUrl) + ".mp3";
    if (DownloadWorkerRunning()) {
        ShowWarningMessage("", BusyText);
        return;
    }
    if (DownloadUrl.empty()) { // nothing to fetch, and no file to name after no row
        SetWindowTitle(DownloadWindow, NoAddressTitle);
        return;
    }
    StartDownloadWorker();
}
