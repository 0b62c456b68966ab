// The image fuzz targets share one body: load the input as a picture file of one kind and, for
// the kinds that can be saved, save what loaded and load that again: the pictures must agree.
#pragma once

#include <cstddef>
#include <cstdint>

enum class FuzzImageKind { lbm, pcx, tga };

void FuzzImageInput(FuzzImageKind kind, const uint8_t* data, size_t size);
