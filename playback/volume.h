#pragma once
// The VolumeBar: dragging its knob sets VolumePercent; every tick redraws it and hands the
// volume to the stream. GUI thread only.

// Every loop pass, with the pass's event kind: a pointer move over the bar shows the hand, and
// with the left button down (wherever the press began) moves the knob under the pointer.
void OnVolumeDrag(int eventKind);

// Every tick: draws the groove, its fill up to the knob and the knob onto the VolumeCanvas,
// shows it in the VolumeBar, and sets VolumeLevel on the stream.
void RefreshVolume();
