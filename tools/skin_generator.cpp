// Draws the program's skin pictures and icon and writes them into a folder:
//   skin_generator OUTPUT_DIR
// The output is committed under assets/; the build embeds those files, so this runs only when
// the artwork changes.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Every picture keeps four bytes a pixel whatever its alpha flag; the flag only decides whether
// EncodePng writes RGB or RGBA rows. A fresh picture is black, transparent when alpha is true and
// opaque otherwise.
struct Picture {
    int width, height;
    bool alpha;
    std::vector<std::uint8_t> rgba; // 4 bytes a pixel
    Picture(int w, int h, bool a) : width(w), height(h), alpha(a), rgba(std::size_t(w) * h * 4, 0) {
        // Opaque pictures get 255 in every fourth byte, so code that reads that byte sees full
        // coverage.
        if (!a)
            for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    }
    // Does no bounds check, unlike set, so x and y must already lie inside the picture.
    std::uint8_t* at(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
    void set(int x, int y, int r, int g, int b, int a = 255) {
        // Points outside are dropped without a word, which lets lettering, rings and outlines run
        // past an edge.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::uint8_t* p = at(x, y);
        p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = std::uint8_t(a);
    }
    void grey(int x, int y, int v) { set(x, y, v, v, v); }
    void fill(int x0, int y0, int x1, int y1, int v) { // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) grey(x, y, v);
    }
    void outline(int x0, int y0, int x1, int y1, int v) {
        // A one-pixel border on the inclusive rectangle; each corner is drawn twice, to the same
        // value.
        for (int x = x0; x <= x1; ++x) grey(x, y0, v), grey(x, y1, v);
        for (int y = y0; y <= y1; ++y) grey(x0, y, v), grey(x1, y, v);
    }
    // A vertical gradient from top to bottom, inclusive corners.
    void gradient(int x0, int y0, int x1, int y1, int top, int bottom) {
        for (int y = y0; y <= y1; ++y) {
            // Integer interpolation, truncated toward zero. For gradient(6, 6, 393, 35, 44, 34),
            // row 6 is 44, row 35 is 34, and row 20 is 44 + (-10 * 14) / 29 = 44 - 4 = 40. The
            // equality test keeps a one-row gradient from dividing by zero.
            int v = y1 == y0 ? top : top + (bottom - top) * (y - y0) / (y1 - y0);
            for (int x = x0; x <= x1; ++x) grey(x, y, v);
        }
    }
};

// A 5 x 7 pixel font with just the letters the skin needs.
const std::map<std::string, std::vector<const char*>> Glyphs = {
    {"П", {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#"}},
    {"о", {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {"и", {".....", ".....", "#...#", "#..##", "#.#.#", "##..#", "#...#"}},
    {"с", {".....", ".....", ".###.", "#....", "#....", "#....", ".###."}},
    {"к", {".....", ".....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {"R", {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {"e", {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {"c", {".....", ".....", ".###.", "#....", "#....", "#....", ".###."}},
    {"S", {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {"t", {".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."}},
    {"o", {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {"p", {".....", ".....", "####.", "#...#", "####.", "#....", "#...."}},
    {"M", {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {"U", {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {"Z", {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {"Y", {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {"K", {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {"A", {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {" ", {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

// Splits UTF-8 into one string a character by its lead byte: below 0x80 is one byte, 110xxxxx
// starts two, anything else is taken as three. Each Cyrillic letter of the table is two bytes.
std::vector<std::string> Letters(const std::string& utf8) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = (utf8[i] & 0x80) == 0 ? 1 : (utf8[i] & 0xE0) == 0xC0 ? 2 : 3;
        out.push_back(utf8.substr(i, n));
        i += n;
    }
    return out;
}

// Calls plot(x, y) for every lit pixel of the text; bold doubles each stroke to the right.
template <typename Plot> int Lettering(const std::string& text, int x, int y, int scale, bool bold, Plot plot) {
    for (const std::string& letter : Letters(text)) {
        // std::map::at throws std::out_of_range for a letter the table lacks, so every text drawn
        // may use only the letters in Glyphs.
        const auto& rows = Glyphs.at(letter);
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (rows[row][column] == '#')
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale * (bold ? 2 : 1); ++dx)
                            plot(x + column * scale + dx, y + row * scale + dy);
        // Each letter advances 5 columns, plus one when bold, plus a one-column gap, all times
        // scale. At scale 2, not bold, that is 12 pixels, so "MUZYKA" from x = 18 ends at 90. The
        // returned x lies after the last gap.
        x += (5 + (bold ? 1 : 0) + 1) * scale;
    }
    return x;
}

// Grey lettering over a soft, blurred dark shadow, on a transparent picture.
void ShadowedLettering(Picture& picture, const std::string& text, int x, int y, bool bold, int level) {
    // One float a pixel of the whole picture, 1 where the text lies, filled before any shadow is
    // worked out.
    std::vector<float> mask(std::size_t(picture.width) * picture.height, 0.f);
    Lettering(text, x, y, 1, bold, [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < picture.width && py < picture.height) mask[py * picture.width + px] = 1.f;
    });
    for (int py = 0; py < picture.height; ++py)
        for (int px = 0; px < picture.width; ++px) {
            float shadow = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // The shadow at (px, py) is the text's 3 x 3 neighbourhood around (px - 1, py
                    // - 1). The centre weighs 0.4 and each of the eight neighbours 0.075, so a
                    // pixel wholly inside a stroke sums to 1.0.
                    int sx = px - 1 + dx, sy = py - 1 + dy; // the shadow falls one pixel down and right
                    if (sx >= 0 && sy >= 0 && sx < picture.width && sy < picture.height)
                        shadow += mask[sy * picture.width + sx] * (dx == 0 && dy == 0 ? 0.4f : 0.075f);
                }
            float text_ = mask[py * picture.width + px];
            float shadowAlpha = std::min(1.f, shadow) * 0.85f;
            // Text over shadow by the usual over rule. A text pixel gets alpha 1; a pixel with
            // only a shadow of 0.4 gets 0.4 * 0.85 = 0.34.
            float alpha = text_ + shadowAlpha * (1 - text_);
            // The colour is the text's share of alpha, so shadow-only pixels are black. The 0.34
            // pixel above becomes black at alpha round(86.7) = 87, while text pixels keep level at
            // full alpha.
            int v = alpha > 0 ? int(std::lround(level * text_ / alpha)) : 0;
            picture.set(px, py, v, v, v, int(std::lround(alpha * 255)));
        }
}

// The program's mark: a record seen from above, its grooves, label and spindle hole, centred on
// (cx, cy) with the given radius. paint(x, y, part, coverage) is told each pixel it covers: part
// 0 for the disc, 1 for a groove, 2 for the label; coverage from 0 to 1 at the edge.
template <typename Paint> void Record(double cx, double cy, double radius, Paint paint) {
    // Scans the bounding square with one pixel of margin, so the antialiased rim is never cut off.
    for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y)
        for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // Coverage from the distance to the pixel's centre. With radius 13, a pixel at d =
            // 12.8 gets 0.7, and one at d = 13.5 or beyond gets 0.
            double coverage = std::clamp(radius - d + 0.5, 0.0, 1.0);
            double hole = radius * 0.07;
            // Skips pixels outside the disc and inside the spindle hole, which is 7% of the
            // radius, so paint never sees them.
            if (coverage <= 0 || d < hole) continue;
            double label = radius * 0.36;
            // The label fills the inner 36%. Beyond a plain band of 8%, grooves are the rings
            // where d / (9% of radius) truncates to an even number. At radius 100, d from 45 to
            // just under 54 gives 5 (disc) and 54 to just under 63 gives 6 (groove).
            int part = d < label ? 2 : (d > label + radius * 0.08 && int(d / (radius * 0.09)) % 2 == 0) ? 1 : 0;
            paint(x, y, part, coverage);
        }
}

// A 400 x 520 opaque picture drawn in layers; each step overwrites what the earlier ones left, so
// the order of steps is the picture.
Picture Background() {
    Picture p(400, 520, false);
    p.fill(0, 0, 399, 519, 30);
    // Upper panel: a frame from (5, 5) to (394, 468) with a mid-grey top band.
    p.gradient(6, 6, 393, 35, 44, 34);
    p.fill(6, 36, 393, 467, 28);
    p.outline(5, 5, 394, 468, 51);
    p.outline(4, 4, 395, 469, 18);
    // Recessed search slot with a magnifier at its left and a divider before the search button.
    p.fill(21, 11, 331, 30, 21);
    // Dark top and left edges with light bottom and right edges make the slot look sunk into the
    // panel.
    for (int x = 21; x <= 331; ++x) p.grey(x, 11, 12), p.grey(x, 30, 58);
    for (int y = 11; y <= 30; ++y) p.grey(21, y, 12), p.grey(331, y, 52);
    for (int y = 14; y <= 28; ++y)
        for (int x = 26; x <= 46; ++x) {
            // A ring of radius 3.6 to 5.4 around (34, 19.5), with a two-pixel-wide diagonal handle
            // drawn next.
            double d = std::hypot(x - 34.0, y - 19.5);
            if (d >= 3.6 && d <= 5.4) p.grey(x, y, 112);
        }
    for (int i = 0; i < 6; ++i) p.grey(38 + i, 23 + i, 112), p.grey(39 + i, 23 + i, 112);
    // A light column beside a dark one reads as a groove.
    for (int y = 13; y <= 29; ++y) p.grey(253, y, 86), p.grey(254, y, 14);
    // The list area with a faint pair of loudspeakers in its middle.
    p.fill(9, 37, 390, 425, 21);
    for (int cx : {135, 265})
        for (int y = 37; y <= 425; ++y)
            for (int x = 9; x <= 390; ++x) {
                double d = std::hypot(x - cx, y - 231.0);
                // Rings every 9 pixels out to radius 58, plus a solid centre under 14, at 25 over
                // a ground of 21, so they barely show.
                if (d < 58 && (int(d) % 9 == 0 || d < 14)) p.grey(x, y, 25);
            }
    // The lettering strip, engraved at both ends.
    p.fill(6, 427, 393, 467, 47);
    for (int x = 6; x <= 393; ++x) p.grey(x, 427, 58), p.grey(x, 467, 36);
    // A light copy one pixel down and right goes first; the dark copy on top covers most of it and
    // leaves only a lit lower-right edge.
    auto engrave = [&](const std::string& text, int x) {
        Lettering(text, x + 1, 441, 2, false, [&](int px, int py) { p.grey(px, py, 64); });
        Lettering(text, x, 440, 2, false, [&](int px, int py) { p.grey(px, py, 28); });
    };
    engrave("MUZYKA", 18);
    // The mark at the other end, engraved as the lettering is.
    for (int shadow : {1, 0})
        Record(372.0 + shadow, 447.0 + shadow, 13.0, [&](int x, int y, int part, double) {
            if (shadow) p.grey(x, y, 64);
            else p.grey(x, y, part == 1 ? 40 : 28);
        });
    // The bottom bar with the spectrum groove.
    p.gradient(2, 474, 397, 512, 42, 33);
    p.outline(1, 473, 398, 513, 55);
    for (int x = 2; x <= 397; ++x) p.grey(x, 474, 66);
    // The spectrum groove runs from black at the top to 31, with a light line under it.
    p.gradient(17, 483, 192, 502, 0, 31);
    for (int x = 17; x <= 192; ++x) p.grey(x, 503, 60);
    return p;
}

// An antialiased disc of radius 7.3 centred on (7.5, 8), shaded from 150 at the top down to 80 at
// row 15 (150 - 1050 / 15).
Picture VolumeKnob() {
    Picture p(15, 16, true);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 15; ++x) {
            // Pixel centres are measured, hence the 0.5 added to x and y.
            double dx = x + 0.5 - 7.5, dy = y + 0.5 - 8.0, d = std::hypot(dx, dy);
            double coverage = std::clamp(7.3 - d + 0.5, 0.0, 1.0);
            if (coverage <= 0) continue;
            int v = int(150 - (y * 70) / 15);
            // The later test wins where both hold, but they cannot both hold, since one needs dy <
            // 0 and the other dy >= 0.
            if (d > 5.8 && dy < 0) v = 205; // the light rim at the top
            if (d > 6.3 && dy >= 0) v = 45;
            // Blue is 4 less than red and green, which gives the metal a slight warm tint.
            p.set(x, y, v, v, v - 4, int(std::lround(coverage * 255)));
        }
    return p;
}

Picture VolumeTrack() {
    Picture p(117, 16, false);
    // Rows 0 to 3 and 11 to 15 are flat greys from plain; rows 4 to 10 are the slot and take
    // slot[y - 4], so the zeros in plain are never read.
    const int plain[16] = {37, 36, 35, 34, 0, 0, 0, 0, 0, 0, 0, 33, 32, 31, 30, 30};
    const int slot[7] = {0, 6, 12, 18, 24, 30, 40};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 117; ++x) {
            if (y < 4 || y > 10) {
                p.grey(x, y, plain[y]);
                continue;
            }
            // The slot's first and last rows at the two outermost columns, and its end columns 0
            // and 116, take the frame grey 34, which rounds the slot's corners.
            bool corner = (y == 4 || y == 10) && (x < 2 || x > 114);
            bool edge = x < 1 || x > 115;
            p.grey(x, y, corner || edge ? 34 : slot[y - 4]);
        }
    return p;
}

Picture SearchButton() {
    Picture p(71, 16, true);
    // Five bold letters of 7 columns each fill x 14 to 48. The loop below draws a downward chevron
    // two pixels thick, x 60 to 67 and rows 7 to 10.
    Lettering("Поиск", 14, 5, 1, true, [&](int x, int y) { p.set(x, y, 116, 116, 116); });
    for (int i = 0; i < 4; ++i)
        for (int t = 0; t < 2; ++t) p.set(60 + i + t, 7 + i, 116, 116, 116), p.set(67 - i - t, 7 + i, 116, 116, 116);
    return p;
}

Picture SpectrumBackdrop() {
    Picture p(1, 18, false);
    // A dark-to-light ramp for the one-pixel-wide strip; three rows are then tinted a little off
    // grey.
    const int levels[18] = {1, 2, 4, 5, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 25, 27, 29, 30};
    for (int y = 0; y < 18; ++y) p.grey(0, y, levels[y]);
    p.set(0, 2, 4, 4, 3);
    p.set(0, 4, 6, 6, 7);
    p.set(0, 14, 25, 25, 26);
    return p;
}

Picture DownloadButton() {
    Picture p(22, 11, true);
    // Lettering at x 2 and y 1 inside a transparent 22 x 11 picture leaves room on the right and
    // below for the shadow.
    ShadowedLettering(p, "Rec", 2, 1, false, 150);
    return p;
}

Picture PauseButton() {
    Picture p(35, 16, true);
    ShadowedLettering(p, "Stop", 3, 4, true, 150);
    return p;
}

// The icon: the mark, a black record with an amber label, on an amber square with rounded
// corners, at 256 pixels.
Picture IconMaster() {
    Picture p(256, 256, true);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Clamping the point into the inner square [40, 216] and measuring to it gives a
            // square with corners rounded to radius 36, spanning about 4 to 252. Inside the inner
            // square the distance is 0 and the coverage 1.
            double cx = std::clamp(x + 0.5, 40.0, 216.0), cy = std::clamp(y + 0.5, 40.0, 216.0);
            double coverage = std::clamp(36.0 - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0);
            if (coverage <= 0) continue;
            // The amber darkens downwards; at row 255 it is (199, 107, 19).
            int r = 250 - y / 5, g = 170 - y / 4, b = 40 - y / 12;
            p.set(x, y, std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255), int(std::lround(coverage * 255)));
        }
    // The record is blended over the square by its own edge coverage, colour * coverage + under *
    // (1 - coverage). Alpha is set to 255, since the record lies wholly inside the opaque square.
    Record(128.0, 128.0, 100.0, [&](int x, int y, int part, double coverage) {
        const std::uint8_t* under = p.at(x, y);
        int colour[3] = {part == 2 ? 245 : part == 1 ? 38 : 18, part == 2 ? 160 : part == 1 ? 38 : 18, part == 2 ? 30 : part == 1 ? 42 : 20};
        int mixed[3];
        for (int c = 0; c < 3; ++c) mixed[c] = int(std::lround(colour[c] * coverage + under[c] * (1 - coverage)));
        p.set(x, y, mixed[0], mixed[1], mixed[2], 255);
    });
    return p;
}

// A box filter over step x step source pixels, with step = source.width / size: 8 for 32 and 16
// for 16.
Picture Shrink(const Picture& source, int size) {
    Picture out(size, size, true);
    int step = source.width / size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (int sy = 0; sy < step; ++sy)
                for (int sx = 0; sx < step; ++sx) {
                    const std::uint8_t* s = &source.rgba[((std::size_t(y) * step + sy) * source.width + x * step + sx) * 4];
                    // Colour is weighted by alpha before it is summed, so transparent pixels do
                    // not darken the edges.
                    for (int c = 0; c < 3; ++c) sum[c] += s[c] * (s[3] / 255.0);
                    sum[3] += s[3];
                }
            double n = step * step, alpha = sum[3] / n;
            // Undoes the weighting. One white opaque pixel among three transparent ones gives
            // alpha 63.75 and colour 255 / 4 * 255 / 63.75 = 255, white at a quarter coverage.
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = alpha > 0 ? std::uint8_t(std::lround(sum[c] / n * 255 / alpha)) : 0;
            out.at(x, y)[3] = std::uint8_t(std::lround(alpha));
        }
    return out;
}

std::vector<std::uint8_t> EncodePng(const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    // libpng writes through the callback below, which appends every chunk to bytes through the io
    // pointer; no flush function is given.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 8, picture.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    // Unfiltered rows: these flat pictures compress as well without filters, and they decode
    // faster at start-up (no per-byte prediction to undo).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // Sized for four channels; RGB pictures fill only the first three quarters of it.
    std::vector<std::uint8_t> row(std::size_t(picture.width) * 4);
    for (int y = 0; y < picture.height; ++y) {
        std::size_t n = 0;
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < (picture.alpha ? 4 : 3); ++c) row[n++] = picture.rgba[(std::size_t(y) * picture.width + x) * 4 + c];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// Little-endian writers, the byte order of the ICO and BMP header fields.
void Put16(std::vector<std::uint8_t>& out, unsigned v) { out.push_back(v & 255), out.push_back(v >> 8 & 255); }
void Put32(std::vector<std::uint8_t>& out, unsigned v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

// A palette of 16 (the classic system colours) or 256 (a 6 x 6 x 6 cube and 40 greys).
std::vector<std::array<int, 3>> Palette(int colours) {
    std::vector<std::array<int, 3>> palette;
    if (colours == 16) {
        const int classic[16][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                    {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                    {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (auto& c : classic) palette.push_back({c[0], c[1], c[2]});
        return palette;
    }
    // A 6 x 6 x 6 cube in steps of 51 gives 216 colours, and 40 greys make up 256.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) palette.push_back({r * 51, g * 51, b * 51});
    for (int i = 0; i < 40; ++i) palette.push_back({i * 255 / 39, i * 255 / 39, i * 255 / 39});
    return palette;
}

// One icon image as a bottom-up device-independent bitmap with its AND mask.
std::vector<std::uint8_t> IconBitmap(const Picture& picture, int bits) {
    int n = picture.width;
    std::vector<std::uint8_t> out;
    // A 40-byte BITMAPINFOHEADER. The height is doubled because an icon image holds the colour
    // bitmap and the AND mask, one above the other.
    Put32(out, 40), Put32(out, n), Put32(out, n * 2), Put16(out, 1), Put16(out, bits);
    Put32(out, 0), Put32(out, 0), Put32(out, 0), Put32(out, 0);
    // The colours used are 16 or 256 for the palette sizes; 32-bit images carry no palette and
    // write 0.
    Put32(out, bits < 32 ? 1u << bits : 0), Put32(out, 0);
    auto palette = bits < 32 ? Palette(1 << bits) : std::vector<std::array<int, 3>>{};
    // Palette entries are stored blue, green, red, then a reserved zero.
    for (auto& c : palette) out.push_back(c[2]), out.push_back(c[1]), out.push_back(c[0]), out.push_back(0);
    // Rows are padded to four bytes. A 16-pixel row at 4 bits is 64 bits, 8 bytes; a 48-pixel row
    // at 8 bits is 48 bytes.
    int rowBytes = ((n * bits + 31) / 32) * 4;
    // The rows are written bottom-up, as the positive height means.
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(rowBytes, 0);
        for (int x = 0; x < n; ++x) {
            const std::uint8_t* s = &picture.rgba[(std::size_t(y) * n + x) * 4];
            if (bits == 32) {
                // 32-bit images keep their alpha and are stored as blue, green, red, alpha.
                row[x * 4] = s[2], row[x * 4 + 1] = s[1], row[x * 4 + 2] = s[0], row[x * 4 + 3] = s[3];
                continue;
            }
            // The nearest palette entry by squared RGB distance; on a tie the lower index stays,
            // and alpha is ignored here.
            int best = 0, bestDistance = 1 << 30;
            for (int i = 0; i < int(palette.size()); ++i) {
                int d = 0;
                for (int c = 0; c < 3; ++c) d += (palette[i][c] - s[c]) * (palette[i][c] - s[c]);
                if (d < bestDistance) best = i, bestDistance = d;
            }
            if (bits == 8) row[x] = std::uint8_t(best);
            else row[x / 2] |= std::uint8_t(x % 2 ? best : best << 4);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    int maskBytes = ((n + 31) / 32) * 4;
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskBytes, 0);
        for (int x = 0; x < n; ++x)
            if (picture.rgba[(std::size_t(y) * n + x) * 4 + 3] < 128) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // A temporary stream writes the whole buffer, creating or truncating the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: skin_generator OUTPUT_DIR\n");
        return 2;
    }
    // Each output name is appended straight to the given folder.
    std::string dir = std::string(argv[1]) + "/";
    Write(dir + "background.png", EncodePng(Background()));
    Write(dir + "volume_knob.png", EncodePng(VolumeKnob()));
    Write(dir + "volume_track.png", EncodePng(VolumeTrack()));
    Write(dir + "search_button.png", EncodePng(SearchButton()));
    Write(dir + "spectrum_backdrop.png", EncodePng(SpectrumBackdrop()));
    Write(dir + "download_button.png", EncodePng(DownloadButton()));
    Write(dir + "pause_button.png", EncodePng(PauseButton()));

    Picture master = IconMaster();
    // The 256 image is the master itself; the smaller ones are box-filtered from it.
    std::map<int, Picture> sizes{{256, master}};
    for (int size : {48, 32, 16}) sizes.emplace(size, Shrink(master, size));
    for (int size : {256, 48, 32, 16}) Write(dir + "icon_" + std::to_string(size) + ".png", EncodePng(sizes.at(size)));
    // The nine images of the icon group, in their order: size and bits per pixel (PNG for 256).
    const int entries[9][2] = {{32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {256, 32}, {48, 32}, {32, 32}, {16, 32}};
    std::vector<std::vector<std::uint8_t>> images;
    for (auto& entry : entries)
        images.push_back(entry[0] == 256 ? EncodePng(sizes.at(256)) : IconBitmap(sizes.at(entry[0]), entry[1]));
    std::vector<std::uint8_t> ico;
    // ICONDIR: reserved 0, type 1 for an icon, then the number of images, which must match the
    // entries array.
    Put16(ico, 0), Put16(ico, 1), Put16(ico, 9);
    // The first image starts after the 6-byte header and nine 16-byte entries, at byte 150.
    unsigned offset = 6 + 16 * 9;
    for (int i = 0; i < 9; ++i) {
        int size = entries[i][0], bits = entries[i][1];
        // A width or height byte of 0 stands for 256.
        ico.push_back(std::uint8_t(size == 256 ? 0 : size)), ico.push_back(std::uint8_t(size == 256 ? 0 : size));
        // The palette size is written only for 4-bit images (16); 256 colours do not fit the byte
        // and are written as 0. A reserved zero follows.
        ico.push_back(std::uint8_t(bits == 4 ? 16 : 0)), ico.push_back(0);
        Put16(ico, 1), Put16(ico, bits), Put32(ico, unsigned(images[i].size())), Put32(ico, offset);
        offset += unsigned(images[i].size());
    }
    // The images are appended in entry order, the order in which the offsets above were summed.
    for (auto& image : images) ico.insert(ico.end(), image.begin(), image.end());
    Write(dir + "muzyka.ico", ico);
    return 0;
}
