#pragma once
// A screenshot's pixels, for what is measured of a symbol: its extent in device pixels, and
// whether it was drawn at the screen's density or enlarged from a smaller bitmap.
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

struct PictureArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// The PNG file's pixels (by ImageMagick's convert); throws when it cannot be read.
Picture readPicture(const std::string& pngPath);
// The bounding box of the pixels within tolerance (per channel) of the colour; width 0 when none.
PictureArea colourBox(const Picture& picture, std::uint32_t rgb, int tolerance);
// Whether the area is a bitmap of half the resolution doubled: every 2x2 block of one colour.
bool doubledBitmap(const Picture& picture, PictureArea area);

}  // namespace zelvo::test
