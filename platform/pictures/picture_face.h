#pragma once
#include "images.h"

#include <cstdint>
#include <vector>

// What a window shows below its child widgets: the tiled background and its picture controls,
// composed on demand into whatever the window paints on (it keeps no window-sized copy of its
// own). Picture controls are no windows of their own but slots of a flat table indexed by
// control number, each with its rectangle and a copy of its picture, stacked in creation order.
// Plain pixel maths, no toolkit.

struct FaceRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
    bool Contains(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }
};
FaceRect Intersection(const FaceRect& a, const FaceRect& b);
FaceRect Bounds(const FaceRect& a, const FaceRect& b); // the smallest rectangle holding both; empties add nothing

class PictureFace {
  public:
    PictureFace(int width, int height, std::uint32_t backgroundColour);
    int Width() const { return width; }
    int Height() const { return height; }
    // Writes the area of the face as 0xFFRRGGBB pixels to out, the area's top-left pixel first,
    // rows stride pixels apart: the background, then the slots bottom to top.
    void Compose(FaceRect area, std::uint32_t* out, std::ptrdiff_t stride) const;

    // Tiles the image under the number from (0, 0), as that image is whenever the face is
    // composed (it must stay unchanged meanwhile); -1 for the plain colour. The whole face changes.
    void SetBackgroundTile(int image);

    // A slot under the number, on top of the others; clip limits where it shows (a container).
    void AddSlot(int control, FaceRect rect, FaceRect clip);
    void RemoveSlot(int control);
    bool HasSlot(int control) const;
    FaceRect SlotRect(int control) const; // empty without such a slot
    void ResizeSlot(int control, int width, int height);
    // Takes the picture and its size (a later resize clips the picture, as a window would); null empties the slot and keeps its size. A picture with
    // the pixels already shown changes nothing.
    void SetSlotPicture(int control, const Image* picture);
    // The topmost slot under a point, or -1.
    int SlotAt(int x, int y) const;

    // The part of the face changed since the last call, as one rectangle; empty when nothing changed.
    FaceRect TakeDirtyArea();

  private:
    struct Slot {
        bool present = false;
        FaceRect rect, clip;
        bool shown = false; // holds a picture
        bool hasAlpha = false;
        int pictureWidth = 0, pictureHeight = 0; // drawn at the rectangle's corner, clipped to it
        std::vector<std::uint32_t> pixels;
    };
    Slot* Find(int control);
    const Slot* Find(int control) const;
    void DrawBackgroundRow(int y, int left, int count, std::uint32_t* out) const;
    void Changed(FaceRect area); // painted when next asked for: a tick's 86 changes paint once

    int width, height;
    std::uint32_t backgroundColour;
    int tile = -1;
    std::vector<Slot> slots;      // indexed by control number
    std::vector<int> stacking;    // control numbers, bottom first
    FaceRect dirty;   // changed since the last paint
};
