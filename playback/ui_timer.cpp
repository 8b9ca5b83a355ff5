#include "ui_timer.h"

#include "../app/program_state.h"
#include "../platform/audio/audio.h"
#include "../platform/gui/gui.h"
#include "../platform/pictures/images.h"
#include "../ui/login.h"
#include "../ui/skin.h"
#include "display_maths.h"
#include "player.h"
#include "volume.h"

#include <string>

namespace {

constexpr std::size_t FftBufferFloats = 1026; // room for the 1024 magnitudes the library writes

// The title is the playing row's text as it was when the track started (before anything plays,
// the row at PlayingTrack), four spaces and the elapsed time. A failed position query is
// formatted like any other (with no stream it reads "0:-1").
void ShowTitleClock() {
    double seconds = BASS_ChannelBytes2Seconds(StreamHandle, BASS_ChannelGetPosition(StreamHandle, 0));
    const PlayedTrackInfo* played = PlayedTrack();
    SetWindowTitle(MainWindow, (played ? played->rowText : ListCellText(ResultsList, PlayingTrack, 0)) + "    " + ClockText(seconds));
}

// Column k shows FFT bin k. One 1 x 15 canvas serves every column in turn; each column keeps
// its own copy of what it was given.
void DrawSpectrum() {
    float bins[FftBufferFloats] = {};
    bool failed = BASS_ChannelGetData(StreamHandle, bins, AudioDataFft2048) == AudioDataFailed;
    for (int k = 0; k < SpectrumColumnCount; ++k) {
        ColumnRows rows = ColumnRowsForHeight(SpectrumColumnHeight(bins[k], failed));
        DrawImageOnSurface(SpectrumCanvas, SpectrumBackdropImage, 0, -2);
        FillSurfaceBox(SpectrumCanvas, 0, rows.bodyTop, 1, rows.bodyRows, AccentColourValue);
        FillSurfaceBox(SpectrumCanvas, 0, rows.capTop, 1, rows.capRows, SpectrumCapColourValue);
        SetImageControlPicture(FirstSpectrumColumn + k, SpectrumCanvas);
    }
}

} // namespace

void OnUiTimer() {
    ShowTitleClock();
    RefreshVolume();
    DrawSpectrum();
    TellLoginOutcome();
}
