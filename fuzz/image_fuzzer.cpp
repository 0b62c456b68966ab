// Load, save and load again of one picture file, for the image fuzz targets.
#include "image_fuzzer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/images.h"
#include "fuzz_support.h"

namespace {

struct Picture {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    int width = 0;
    int height = 0;
};

// Takes over the loader's malloc'ed buffers.
void Keep(Picture& picture, uint8_t* pixels, size_t pixel_bytes, uint8_t* palette) {
    if (pixels != nullptr) {
        picture.pixels.assign(pixels, pixels + pixel_bytes);
    }
    if (palette != nullptr) {
        picture.palette.assign(palette, palette + IMAGE_PALETTE_BYTES);
    }
    std::free(pixels);
    std::free(palette);
}

size_t PixelCount(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

Picture LoadPicture(FuzzImageKind kind, const std::string& path) {
    Picture picture;
    uint8_t* pixels = nullptr;
    uint8_t* palette = nullptr;
    switch (kind) {
        case FuzzImageKind::lbm:
            LoadLbmImage(path.c_str(), &pixels, &palette);
            picture.width = lbm_header.width;
            picture.height = lbm_header.height;
            Keep(picture, pixels, PixelCount(picture.width, picture.height), palette);
            break;
        case FuzzImageKind::pcx:
            LoadPcxImage(path.c_str(), &pixels, &palette, &picture.width, &picture.height);
            Keep(picture, pixels, PixelCount(picture.width, picture.height), palette);
            break;
        case FuzzImageKind::tga:
            LoadTgaImage(path.c_str(), &pixels, &picture.width, &picture.height);
            Keep(picture, pixels, 4 * PixelCount(picture.width, picture.height), nullptr);
            break;
    }
    return picture;
}

const char* ExtensionOf(FuzzImageKind kind) {
    switch (kind) {
        case FuzzImageKind::lbm:
            return ".lbm";
        case FuzzImageKind::pcx:
            return ".pcx";
        case FuzzImageKind::tga:
            return ".tga";
    }
    return "";
}

// Saves what loaded and loads it again. LBM and PCX files without a palette or picture data
// have nothing a save could write.
void SaveAndCompare(FuzzImageKind kind, const Picture& loaded) {
    if (kind == FuzzImageKind::tga || loaded.pixels.empty() || loaded.palette.empty()) {
        return;
    }
    if (kind == FuzzImageKind::pcx && (loaded.width < 1 || loaded.height < 1)) {
        return;
    }
    std::string copy = ScratchPath(std::string("copy") + ExtensionOf(kind));
    if (kind == FuzzImageKind::lbm) {
        SaveLbmImage(copy.c_str(), loaded.pixels.data(), loaded.width, loaded.height,
                     loaded.palette.data());
    } else {
        SavePcxImage(copy.c_str(), loaded.pixels.data(), loaded.width, loaded.height,
                     loaded.palette.data());
    }
    Picture again = LoadPicture(kind, copy);
    if (again.width != loaded.width || again.height != loaded.height ||
        again.pixels != loaded.pixels || again.palette != loaded.palette) {
        std::abort();  // a finding: the saved picture does not load as the one saved
    }
}

}  // namespace

void FuzzImageInput(FuzzImageKind kind, const uint8_t* data, size_t size) {
    std::string path = WriteScratchFile(std::string("input") + ExtensionOf(kind), data, size);
    // Loads set only lbm_header beside the buffers they return; a save that stopped may leave its
    // temporary file registered.
    RunOneInput([&] { SaveAndCompare(kind, LoadPicture(kind, path)); },
                [] {
                    ResetImages();
                    RemoveTemporaryFiles();
                });
}
