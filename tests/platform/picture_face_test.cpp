// The face a window paints: background and picture slots composed, what changed, and which
// slot lies under a point.
#include "../../platform/pictures/picture_face.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The colour the face shows wherever no background tile and no picture covers a pixel.
constexpr std::uint32_t Panel = 0xFF101010u;
// The number under which the tile is stored with StoreImage and then named to SetBackgroundTile.
constexpr int TileNumber = 901;

// One value in every pixel; the size is multiplied as std::size_t so large faces do not overflow
// int, and hasAlpha marks a picture that is blended rather than copied.
Image Solid(int width, int height, std::uint32_t argb, bool hasAlpha = false) {
    Image image;
    image.width = width;
    image.height = height;
    image.hasAlpha = hasAlpha;
    image.pixels.assign(std::size_t(width) * height, argb);
    return image;
}

// The whole face with a stride equal to its width, so every element is written.
std::vector<std::uint32_t> Whole(const PictureFace& face) {
    std::vector<std::uint32_t> pixels(std::size_t(face.Width()) * face.Height());
    face.Compose({0, 0, face.Width(), face.Height()}, pixels.data(), face.Width());
    return pixels;
}

// Composes the whole face for each lookup; the pixel is at row y times the width plus x.
std::uint32_t At(const PictureFace& face, int x, int y) { return Whole(face)[std::size_t(y) * face.Width() + x]; }

bool SameRect(FaceRect a, FaceRect b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// The 2 x 1 tile is black at even x and blue at odd x, so x = 0 gives black and x = 5 gives blue.
TEST(PictureFaceTest, PicturesStackInCreationOrderOverTheTiledBackground) {
    PictureFace face(20, 10, Panel);
    Image tile = Solid(2, 1, 0xFF000000u);
    tile.pixels[1] = 0xFF0000FFu;
    StoreImage(TileNumber, tile);
    face.SetBackgroundTile(TileNumber);
    EXPECT_EQ(At(face, 0, 3), 0xFF000000u);
    EXPECT_EQ(At(face, 5, 3), 0xFF0000FFu) << "tiled from (0, 0)";

    // Zero-sized slots take the picture's 4 x 4 size: slot 1 covers x 2 to 5, slot 2 covers x 4 to
    // 7, and both cover x = 5.
    face.AddSlot(1, {2, 2, 0, 0}, {0, 0, 20, 10});
    face.AddSlot(2, {4, 2, 0, 0}, {0, 0, 20, 10});
    Image red = Solid(4, 4, 0xFFFF0000u);
    Image halfGreen = Solid(4, 4, 0x8000FF00u, true);
    face.SetSlotPicture(1, &red);
    face.SetSlotPicture(2, &halfGreen);
    EXPECT_EQ(At(face, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(At(face, 5, 3), BlendPixel(0xFFFF0000u, 0x8000FF00u)) << "the later slot over the earlier";
    EXPECT_EQ(At(face, 7, 3), BlendPixel(0xFF0000FFu, 0x8000FF00u)) << "over the background";
    EXPECT_EQ(At(face, 8, 3), 0xFF000000u) << "beyond the pictures";

    face.SetSlotPicture(1, nullptr); // emptied: what lies below shows again, the size stays
    EXPECT_EQ(At(face, 2, 3), 0xFF000000u);
    EXPECT_EQ(At(face, 5, 3), BlendPixel(0xFF0000FFu, 0x8000FF00u));
    EXPECT_TRUE(SameRect(face.SlotRect(1), {2, 2, 4, 4}));

    // A part of the face, into a wider picture: the same pixels, rows a stride apart; a part
    // reaching beyond the face leaves those pixels alone.
    std::vector<std::uint32_t> whole = Whole(face);
    // Unset marks pixels that Compose must leave untouched.
    constexpr int Stride = 9, Unset = 0x12345678;
    std::vector<std::uint32_t> part(Stride * 4, Unset);
    // The part starts at x = 17 of a 20-wide face, so only its first 3 columns exist; columns 3 to
    // 8 of each row stay Unset.
    face.Compose({17, 3, 5, 4}, part.data(), Stride);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < Stride; ++x)
            EXPECT_EQ(part[y * Stride + x], x < 3 ? whole[std::size_t(3 + y) * 20 + 17 + x] : Unset) << x << "," << y;
}

TEST(PictureFaceTest, OnlyPicturesWithOtherPixelsChangeTheFace) {
    PictureFace face(40, 20, Panel);
    face.AddSlot(7, {10, 5, 3, 3}, {0, 0, 40, 20});
    face.AddSlot(8, {30, 5, 3, 3}, {0, 0, 40, 20});
    // Empties what adding the slots marked, so the next take shows only the picture change.
    face.TakeDirtyArea();
    Image grey = Solid(2, 2, 0xFF808080u);
    face.SetSlotPicture(7, &grey);
    // The dirty area is the picture's 2 x 2, not the slot's declared 3 x 3.
    EXPECT_TRUE(SameRect(face.TakeDirtyArea(), {10, 5, 2, 2}));
    face.SetSlotPicture(7, &grey);
    EXPECT_TRUE(face.TakeDirtyArea().Empty()) << "the same pixels again";
    Image other = grey;
    other.pixels[3] = 0xFF818080u;
    face.SetSlotPicture(7, &other);
    EXPECT_TRUE(SameRect(face.TakeDirtyArea(), {10, 5, 2, 2}));
    Image wide = Solid(5, 1, 0xFF818080u);
    face.SetSlotPicture(7, &wide);
    EXPECT_TRUE(SameRect(face.TakeDirtyArea(), {10, 5, 5, 2})) << "the old and the new size";
    // Two slots changed before a paint: one rectangle holding both.
    face.SetSlotPicture(7, &grey);
    face.SetSlotPicture(8, &grey);
    // From x 10 to the end of slot 8 at 32: width 22.
    EXPECT_TRUE(SameRect(face.TakeDirtyArea(), {10, 5, 22, 2}));
}

TEST(PictureFaceTest, APointFindsTheTopmostSlotWithinItsClip) {
    PictureFace face(100, 100, Panel);
    face.AddSlot(3, {10, 10, 30, 20}, {0, 0, 100, 100});
    face.AddSlot(4, {20, 10, 30, 20}, {0, 0, 100, 100});
    face.AddSlot(5, {60, 60, 40, 40}, {60, 60, 20, 20}); // in a 20 x 20 container
    face.AddSlot(6, {0, 90, 0, 0}, {0, 0, 100, 100});
    struct Case {
        int x, y, slot;
    } cases[] = {
        {10, 10, 3}, {19, 29, 3}, {20, 10, 4}, {49, 29, 4}, {50, 10, -1}, {9, 10, -1}, {15, 30, -1},
        {79, 79, 5}, {80, 70, -1}, {0, 90, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(face.SlotAt(c.x, c.y), c.slot) << c.x << "," << c.y;

    Image blue = Solid(40, 40, 0xFF0000FFu);
    face.SetSlotPicture(5, &blue);
    EXPECT_EQ(At(face, 79, 79), 0xFF0000FFu);
    EXPECT_EQ(At(face, 80, 80), Panel) << "cut off by its container";

    face.RemoveSlot(4);
    EXPECT_EQ(face.SlotAt(25, 15), 3);
    EXPECT_FALSE(face.HasSlot(4));
    // With slot 4 removed and slot 3 now only 5 x 5, point (15, 15) is empty.
    face.AddSlot(3, {0, 0, 5, 5}, {0, 0, 100, 100}); // made again: the old one is gone
    EXPECT_EQ(face.SlotAt(15, 15), -1);
}

TEST(PictureFaceTest, AResizedSlotShowsItsPictureCutToTheNewSize) {
    PictureFace face(20, 20, Panel);
    face.AddSlot(1, {0, 0, 0, 0}, {0, 0, 20, 20});
    Image white = Solid(10, 10, 0xFFFFFFFFu);
    face.SetSlotPicture(1, &white);
    face.TakeDirtyArea();
    face.ResizeSlot(1, 4, 12);
    // The union of the old 10 x 10 picture area and the new 4 x 12 slot.
    EXPECT_TRUE(SameRect(face.TakeDirtyArea(), {0, 0, 10, 12}));
    EXPECT_EQ(At(face, 3, 9), 0xFFFFFFFFu);
    EXPECT_EQ(At(face, 4, 9), Panel);
    EXPECT_EQ(At(face, 3, 11), Panel) << "no picture below its own height";
    // The slot answers to points the picture no longer covers.
    EXPECT_EQ(face.SlotAt(3, 11), 1);
}

} // namespace
