/*
 * Keeps numbered images in one map as ARGB words (0xAARRGGBB). Surfaces are opaque images made by
 * CreateSurface, then drawn on by DrawImageOnSurface and FillSurfaceBox; both clip to the surface
 * and do nothing for an unknown number. Storing under a number already in use replaces that image.
 * A pointer from FindImage holds only until its number is replaced, forgotten or freed with all
 * the rest.
 */
#include "images.h"

#include <algorithm>
#include <map>

namespace {

std::map<int, Image>& Store() {
    static std::map<int, Image> store;
    return store;
}

} // namespace

// The result is always opaque, and adding 127 rounds to the nearest value. For example, red 255 at
// alpha 128 over red 0 gives (32640 + 127) / 255 = 128.
std::uint32_t BlendPixel(std::uint32_t below, std::uint32_t above) {
    unsigned alpha = above >> 24;
    if (alpha == 255) return above | 0xFF000000u;
    if (alpha == 0) return below;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned a = above >> shift & 255, b = below >> shift & 255;
        out |= ((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

void StoreImage(int number, Image image) {
    Store()[number] = std::move(image);
}

void ForgetImage(int number) { Store().erase(number); }

// The surface starts as opaque black.
void CreateSurface(int number, int width, int height) {
    Image surface;
    surface.width = width;
    surface.height = height;
    surface.pixels.assign(std::size_t(width) * height, 0xFF000000u);
    StoreImage(number, std::move(surface));
}

const Image* FindImage(int number) {
    auto found = Store().find(number);
    return found == Store().end() ? nullptr : &found->second;
}

// Drawing an image onto itself is skipped. The source is clipped to the canvas: with x = −5, a
// source 20 wide and a canvas 100 wide, source columns 5 to 19 land on canvas columns 0 to 14.
// Sources without alpha are written as opaque.
void DrawImageOnSurface(int surface, int image, int x, int y) {
    auto target = Store().find(surface);
    const Image* source = FindImage(image);
    if (target == Store().end() || !source || surface == image) return;
    Image& canvas = target->second;
    int firstColumn = std::max(0, -x), endColumn = std::min(source->width, canvas.width - x);
    if (endColumn <= firstColumn) return;
    for (int row = std::max(0, -y); row < source->height && y + row < canvas.height; ++row) {
        std::uint32_t* below = &canvas.pixels[std::size_t(y + row) * canvas.width + x];
        const std::uint32_t* above = &source->pixels[std::size_t(row) * source->width];
        if (source->hasAlpha)
            for (int column = firstColumn; column < endColumn; ++column) below[column] = BlendPixel(below[column], above[column]);
        else
            for (int column = firstColumn; column < endColumn; ++column) below[column] = above[column] | 0xFF000000u;
    }
}

// The colour, which has red in its low byte, is turned into ARGB and the box is clipped: x = −10
// with width 30 fills columns 0 to 19.
void FillSurfaceBox(int surface, int x, int y, int width, int height, Colour colour) {
    auto target = Store().find(surface);
    if (target == Store().end()) return;
    Image& canvas = target->second;
    int left = std::max(0, x), top = std::max(0, y);
    int right = std::min(canvas.width, x + width), bottom = std::min(canvas.height, y + height);
    std::uint32_t argb = 0xFF000000u | std::uint32_t(RedOf(colour)) << 16 | std::uint32_t(GreenOf(colour)) << 8 |
                         std::uint32_t(BlueOf(colour));
    for (int row = top; row < bottom; ++row)
        std::fill_n(canvas.pixels.begin() + std::ptrdiff_t(row) * canvas.width + left, std::max(0, right - left), argb);
}

void FreeAllImages() { Store().clear(); }
