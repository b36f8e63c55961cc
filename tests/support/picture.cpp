/*
 * Turns a PNG into an array of RGB values and measures it. ImageMagick writes the image as a
 * binary PPM into a temporary directory, and that file is parsed into a Picture. The two measuring
 * functions work on the Picture alone and start no program. An area from colourBox can go straight
 * to doubledBitmap; either way it must lie inside the picture, as Picture::at checks no bounds.
 */
#include "support/picture.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zelvo::test {

Picture readPicture(const std::string& pngPath) {
    TempDir dir;
    const std::string raw = dir.file("picture.ppm");
    const auto converted = run({"convert", pngPath, "-depth", "8", "ppm:" + raw});
    if (!converted.ok()) throw std::runtime_error("convert failed: " + converted.err);
    std::istringstream file(readFile(raw));
    std::string magic;
    int maximum = 0;
    Picture picture;
    file >> magic >> picture.width >> picture.height >> maximum;
    // Takes the one blank that ends the header; >> would also swallow pixel bytes that look like
    // blanks.
    file.get();
    const auto count = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    picture.pixels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t pixel = 0;
        for (int part = 0; part < 3; ++part) pixel = pixel << 8 | static_cast<std::uint8_t>(file.get());
        picture.pixels.push_back(pixel);
    }
    // Checked after the loop because a file that is too short fails the stream only when the
    // missing bytes are read.
    if (magic != "P6" || maximum != 255 || !file)
        throw std::runtime_error("convert gave no 8-bit picture of " + pngPath);
    return picture;
}

PictureArea colourBox(const Picture& picture, std::uint32_t rgb, int tolerance) {
    int left = picture.width, top = picture.height, right = -1, bottom = -1;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t c = picture.at(x, y);
            bool near = true;
            for (int shift : {0, 8, 16})
                near = near && std::abs(int(c >> shift & 0xff) - int(rgb >> shift & 0xff)) <= tolerance;
            if (!near) continue;
            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
        }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

bool doubledBitmap(const Picture& picture, PictureArea area) {
    // The grid of blocks may start at an odd pixel, so all four offsets are tried. At ox 1 and
    // width 5, columns 1-2 and 3-4 are compared and column 0 is left out.
    for (int ox = 0; ox < 2; ++ox)
        for (int oy = 0; oy < 2; ++oy) {
            bool blocks = true;
            for (int y = area.y + oy; blocks && y + 1 < area.y + area.height; y += 2)
                for (int x = area.x + ox; blocks && x + 1 < area.x + area.width; x += 2) {
                    const auto c = picture.at(x, y);
                    blocks = picture.at(x + 1, y) == c && picture.at(x, y + 1) == c && picture.at(x + 1, y + 1) == c;
                }
            if (blocks) return true;
        }
    return false;
}

}  // namespace zelvo::test
