// Loading and saving of pictures: 8-bit palettized LBM (packed "PBM " form) and PCX, and
// true-colour TGA loading (uncompressed or run-length coded, 24 or 32 bits).
//
// Pictures are one block of pixels, row after row from the top with no padding; palettes are
// 768 bytes (256 entries of red, green, blue). Buffers the loaders return are allocated with
// std::malloc; the caller frees them with std::free. Every loader refuses a file whose data
// would take it past the loaded bytes or past its output with a fatal error.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int IMAGE_PALETTE_BYTES = 768;

// The picture header of an LBM file ("BMHD" chunk), in host order except transparent_colour.
// The file stores it big-endian in this layout.
struct LbmHeader {
    uint16_t width;   // pixels per row
    uint16_t height;  // rows
    int16_t x;        // picture position on the page
    int16_t y;
    uint8_t plane_count;          // 8 for the 8-bit pictures written here
    uint8_t masking;              // 0: none
    uint8_t compression;          // 0: none, 1: byte-run code (UnpackLbmRow)
    uint8_t pad;                  // unused
    uint16_t transparent_colour;  // left in file order
    uint8_t x_aspect;             // pixel aspect ratio
    uint8_t y_aspect;
    int16_t page_width;  // size of the page the picture was drawn on
    int16_t page_height;
};
static_assert(sizeof(LbmHeader) == 20, "BMHD chunk data is 20 bytes");

// The last BMHD chunk read by LoadLbmImage (cleared at the start of each load).
extern LbmHeader lbm_header;

// By the path's extension, "lbm" or "pcx" in any case; otherwise fatal
// "%s doesn't have a known image extension". palette, width and height may be null.
void LoadIndexedImage(const char* path, uint8_t** pixels, uint8_t** palette, int* width,
                      int* height);
void SaveIndexedImage(const char* path, const uint8_t* pixels, const uint8_t* palette, int width,
                      int height);

// Loads an LBM file; its size is left in lbm_header. pixels (and palette, which may be null)
// are null when the file has no BODY (CMAP) chunk.
void LoadLbmImage(const char* path, uint8_t** pixels, uint8_t** palette);
// Writes an uncompressed "PBM " form with BMHD, CMAP and BODY chunks.
void SaveLbmImage(const char* path, const uint8_t* pixels, int width, int height,
                  const uint8_t* palette);

// Loads a version 5, 8-bit PCX file of at most 640 x 480 pixels. Every out argument may be null.
void LoadPcxImage(const char* path, uint8_t** pixels, uint8_t** palette, int* width, int* height);
// Writes a version 5 PCX file with runs of one and the palette at the end.
void SavePcxImage(const char* path, const uint8_t* pixels, int width, int height,
                  const uint8_t* palette);

// Loads a TGA file of type 2 or 10 with 24 or 32 bits per pixel as red, green, blue, alpha
// bytes; the file's first row becomes the last row of the picture. width and height may be null.
void LoadTgaImage(const char* path, uint8_t** pixels, int* width, int* height);

// Decodes one row of the LBM byte-run code from source (which ends at source_end) into row
// (width bytes). Returns the position after the row, or null when the data ends first. A row
// that decodes to more than width bytes is fatal "Decompression exceeded width!\n".
const uint8_t* UnpackLbmRow(const uint8_t* source, const uint8_t* source_end, uint8_t* row,
                            int width);

// Two bytes, low byte first, as a signed 16-bit value; four bytes, lowest first. The end of the
// stream first is fatal "File read failure".
int32_t ReadLittleShort(FILE* stream);
int32_t ReadLittleLong(FILE* stream);

// Clears lbm_header.
void ResetImages();
