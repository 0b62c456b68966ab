// Reads the PNG screenshots of the headless browser into RGBA pixels, for tests that look at
// what a page showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel, rows from the top

    const uint8_t* At(int x, int y) const {
        return &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                        static_cast<size_t>(x)) *
                       4];
    }
};

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG (what the browser writes). On any other
// kind of file, or a damaged one, returns false and says why in error.
bool DecodePng(const std::string& bytes, RgbaImage& image, std::string& error);
