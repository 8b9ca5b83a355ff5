/*
 * Keeps the VolumeBar and the shared VolumePercent in step. OnVolumeDrag only writes VolumePercent
 * from pointer moves made with the left button down. RefreshVolume, on each tick, paints the bar
 * from that percent and passes the derived VolumeLevel to the stream, so a drag is neither seen
 * nor heard until the next refresh.
 */
#include "volume.h"

#include "../app/program_state.h"
#include "../platform/audio/audio.h"
#include "../platform/gui/gui.h"
#include "../platform/pictures/images.h"
#include "../ui/pointer_feedback.h"
#include "../ui/skin.h"
#include "display_maths.h"

namespace {

// The groove's fill: one row each, from its start column to under the knob.
struct FillRow {
    int y;
    int fromX;
    Colour colour;
};
constexpr FillRow FillRows[] = {
    {5, 3, VolumeFill1}, {6, 2, VolumeFill2}, {7, 2, VolumeFill3}, {8, 2, VolumeFill4}, {9, 3, VolumeFill5},
};

} // namespace

void OnVolumeDrag(int eventKind) {
    // Moves, not presses, carry a drag, so a press that never moves leaves the volume unchanged.
    if (eventKind != EventPointerMove) return; // presses and releases alone change nothing
    if (!PointerOverControl(VolumeBar)) return;
    ShowHandPointer();
    if (!LeftButtonIsDown()) return;
    int x = -1, y = -1;
    PointerClientPosition(MainWindow, x, y);
    VolumePercent = VolumePercentFromPointerX(x);
}

void RefreshVolume() {
    DrawImageOnSurface(VolumeCanvas, VolumeTrackImage, 0, 0);
    for (const FillRow& row : FillRows) FillSurfaceBox(VolumeCanvas, row.fromX, row.y, VolumePercent, 1, row.colour);
    // The knob is drawn after the fill and at x = VolumePercent, the fill's width, so it covers
    // where the fill ends.
    DrawImageOnSurface(VolumeCanvas, VolumeKnobImage, VolumePercent, 0);
    SetImageControlPicture(VolumeBar, VolumeCanvas);
    VolumeLevel = VolumeLevelFromPercent(VolumePercent);
    BASS_ChannelSetAttribute(StreamHandle, AudioAttributeVolume, VolumeLevel);
}
