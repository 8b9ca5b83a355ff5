/*
 * Keeps what a window shows under its child widgets as plain pixel data and turns it into pixels
 * when asked. Slot calls update the slot table and the stacking list, and changes to what is shown
 * go through Changed, which grows one dirty rectangle clipped to the face. The painter takes that
 * rectangle with TakeDirtyArea and hands it to Compose. Compose writes the background row by row,
 * then each shown slot from bottom to top.
 */
#include "picture_face.h"

#include <algorithm>
#include <cstring>

// Right and bottom edges are exclusive, so rectangles that only touch give an empty result; for
// example {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
FaceRect Intersection(const FaceRect& a, const FaceRect& b) {
    int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    int right = std::min(a.left + a.width, b.left + b.width), bottom = std::min(a.top + a.height, b.top + b.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

// The result also covers any gap between the two; for example {0,0,10,10} and {20,0,5,5} give
// {0,0,25,10}.
FaceRect Bounds(const FaceRect& a, const FaceRect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    int right = std::max(a.left + a.width, b.left + b.width), bottom = std::max(a.top + a.height, b.top + b.height);
    return {left, top, right - left, bottom - top};
}

// Negative sizes become 0, and the background is forced to alpha 255 so background pixels are
// always opaque.
PictureFace::PictureFace(int width, int height, std::uint32_t backgroundColour)
    : width(std::max(width, 0)), height(std::max(height, 0)), backgroundColour(backgroundColour | 0xFF000000u) {}

void PictureFace::SetBackgroundTile(int image) {
    tile = image;
    Changed({0, 0, width, height});
}

// A row of the background: the tile's pixels from (0, 0), read from the image under its number
// as it is now (no copy of a window-sized picture), or the plain colour.
void PictureFace::DrawBackgroundRow(int y, int left, int count, std::uint32_t* out) const {
    const Image* picture = tile == -1 ? nullptr : FindImage(tile);
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        std::fill_n(out, count, backgroundColour);
        return;
    }
    // Compose only asks for rows inside the face, so y is not negative and the modulo picks the
    // tile row.
    const std::uint32_t* row = &picture->pixels[std::size_t(y % picture->height) * picture->width];
    for (int x = left; x < left + count;) { // in runs up to the tile's right edge
        // For example, with a tile 64 wide, left 100 and count 40: the first run starts at tile
        // column 36 for 28 pixels, the second starts at column 0 for 12.
        int from = x % picture->width, run = std::min(picture->width - from, left + count - x);
        for (int i = 0; i < run; ++i) *out++ = row[from + i] | 0xFF000000u;
        x += run;
    }
}

// A number counts only if it is in range and present; removed slots stay in the table as defaults.
PictureFace::Slot* PictureFace::Find(int control) {
    return control >= 0 && std::size_t(control) < slots.size() && slots[control].present ? &slots[control] : nullptr;
}
const PictureFace::Slot* PictureFace::Find(int control) const {
    return const_cast<PictureFace*>(this)->Find(control);
}

void PictureFace::AddSlot(int control, FaceRect rect, FaceRect clip) {
    if (control < 0) return;
    // Re-adding a number drops the old slot first, so the slot moves to the top and stacking never
    // holds a number twice.
    RemoveSlot(control);
    if (std::size_t(control) >= slots.size()) slots.resize(control + 1);
    Slot& slot = slots[control];
    slot.present = true;
    slot.rect = {rect.left, rect.top, std::max(rect.width, 0), std::max(rect.height, 0)};
    slot.clip = Intersection(clip, {0, 0, width, height});
    // A new slot holds no picture, so nothing on the face changes yet.
    stacking.push_back(control);
}

void PictureFace::RemoveSlot(int control) {
    Slot* slot = Find(control);
    if (!slot) return;
    FaceRect was = slot->shown ? Intersection(slot->rect, slot->clip) : FaceRect{};
    *slot = Slot{};
    // Every present slot is in stacking exactly once, so the find succeeds here.
    stacking.erase(std::find(stacking.begin(), stacking.end(), control));
    Changed(was);
}

bool PictureFace::HasSlot(int control) const { return Find(control) != nullptr; }

FaceRect PictureFace::SlotRect(int control) const {
    const Slot* slot = Find(control);
    return slot ? slot->rect : FaceRect{};
}

void PictureFace::ResizeSlot(int control, int newWidth, int newHeight) {
    Slot* slot = Find(control);
    if (!slot) return;
    FaceRect was = slot->rect;
    slot->rect.width = std::max(newWidth, 0);
    slot->rect.height = std::max(newHeight, 0);
    // The union of the old and new rectangles is repainted, which covers both shrinking and
    // growing.
    if (slot->shown) Changed(Intersection(Bounds(was, slot->rect), slot->clip));
}

void PictureFace::SetSlotPicture(int control, const Image* picture) {
    Slot* slot = Find(control);
    if (!slot) return;
    FaceRect was = slot->shown ? slot->rect : FaceRect{};
    // A null or empty picture leaves an unshown slot untouched and hides a shown one, which keeps
    // its rectangle.
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        if (!slot->shown) return;
        slot->shown = false;
        slot->pixels.clear();
        Changed(Intersection(was, slot->clip));
        return;
    }
    std::size_t count = std::size_t(picture->width) * picture->height;
    // The skip also needs the rectangle to match the picture, so a slot resized since then gets
    // the picture's size back.
    if (slot->shown && slot->pictureWidth == picture->width && slot->pictureHeight == picture->height &&
        slot->rect.width == picture->width && slot->rect.height == picture->height &&
        slot->hasAlpha == picture->hasAlpha &&
        std::memcmp(slot->pixels.data(), picture->pixels.data(), count * sizeof(std::uint32_t)) == 0)
        return;
    slot->pixels.assign(picture->pixels.begin(), picture->pixels.begin() + std::ptrdiff_t(count));
    slot->hasAlpha = picture->hasAlpha;
    slot->pictureWidth = picture->width;
    slot->pictureHeight = picture->height;
    slot->rect.width = picture->width;
    slot->rect.height = picture->height;
    slot->shown = true;
    Changed(Intersection(Bounds(was, slot->rect), slot->clip));
}

int PictureFace::SlotAt(int x, int y) const {
    // Searches from the top down; a slot without a picture still catches points inside its
    // rectangle and clip.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const Slot& slot = slots[*it];
        if (slot.rect.Contains(x, y) && slot.clip.Contains(x, y)) return *it;
    }
    return -1;
}

FaceRect PictureFace::TakeDirtyArea() {
    FaceRect area = dirty;
    dirty = {};
    return area;
}

void PictureFace::Changed(FaceRect area) {
    dirty = Bounds(dirty, Intersection(area, {0, 0, width, height}));
}

void PictureFace::Compose(FaceRect area, std::uint32_t* out, std::ptrdiff_t stride) const {
    // Offsets come from the requested corner, captured before clipping, so out stays addressed by
    // the caller's rectangle.
    auto at = [out, stride, left = area.left, top = area.top](int x, int y) { return out + (y - top) * stride + (x - left); };
    area = Intersection(area, {0, 0, width, height}); // beyond the face, out is left alone
    for (int y = area.top; y < area.top + area.height; ++y) DrawBackgroundRow(y, area.left, area.width, at(area.left, y));
    for (int control : stacking) {
        const Slot& slot = slots[control];
        if (!slot.shown) continue;
        // After a resize, the picture is cut to the smaller of the rectangle and its own size.
        FaceRect drawn{slot.rect.left, slot.rect.top, std::min(slot.rect.width, slot.pictureWidth),
                       std::min(slot.rect.height, slot.pictureHeight)};
        FaceRect part = Intersection(Intersection(drawn, slot.clip), area);
        for (int y = part.top; y < part.top + part.height; ++y) {
            std::uint32_t* row = at(part.left, y);
            const std::uint32_t* in =
                &slot.pixels[std::size_t(y - slot.rect.top) * slot.pictureWidth + (part.left - slot.rect.left)];
            // Opaque pictures overwrite the row; pictures with alpha are blended over what lies
            // beneath.
            if (!slot.hasAlpha)
                for (int x = 0; x < part.width; ++x) row[x] = in[x] | 0xFF000000u;
            else
                for (int x = 0; x < part.width; ++x) row[x] = BlendPixel(row[x], in[x]);
        }
    }
}
