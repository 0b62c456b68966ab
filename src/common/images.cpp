// Loading and saving of LBM, PCX and TGA pictures.
#include "common/images.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/strings.h"

// Turns LBM and PCX files into 8-bit pixels with an optional palette and back, and reads TGA files
// into four bytes per pixel. LBM and PCX loads take the whole file into memory and walk it by
// offsets, while TGA is decoded from an open stream. Both savers build the complete file in a
// vector and pass it to SaveWholeFile. The header below is shared state: LoadLbmImage clears and
// fills it, DecodeLbmBody takes the picture size from it, and LoadIndexedImage reports that size
// afterwards. LBM loads must therefore not overlap, and the next one replaces the values.
LbmHeader lbm_header;

namespace {

// Matches malloc, which Allocate uses, and the std::free that LoadWholeFile asks of its callers,
// so one pointer type can own both kinds of buffer. The default deleter would call delete[] on
// them.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
// Buffers stay owned here until a load succeeds, so a refused file leaks nothing.
using Bytes = std::unique_ptr<uint8_t[], FreeDeleter>;

// At least one byte, so an empty picture still gets a buffer; null when allocation fails.
Bytes Allocate(size_t bytes) {
    return Bytes(static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1))));
}

struct LoadedFile {
    Bytes data;
    size_t length;
};

// Takes ownership at once, so the file's bytes are freed on every way out of a loader, including a
// fatal error that unwinds. The length leaves out the zero byte that LoadWholeFile puts after the
// data.
LoadedFile LoadFile(const char* path) {
    uint8_t* buffer = nullptr;
    int length = LoadWholeFile(path, &buffer);
    return LoadedFile{Bytes(buffer), static_cast<size_t>(length)};
}

// Copies the bytes out because a chunk field may sit at any alignment. The unsigned result matters
// for lengths: FF FF FF FF becomes 4294967295 and fails the bounds checks instead of passing as
// -1. The caller makes sure that four bytes are there.
uint32_t BigLongAt(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, 4);
    return static_cast<uint32_t>(BigEndianLong(value));
}

uint16_t BigShortAt(const uint8_t* at) {
    int16_t value;
    std::memcpy(&value, at, 2);
    return static_cast<uint16_t>(BigEndianShort(value));
}

// Unsigned for the same reason as the big-endian readers: a stored 65535 stays large and is
// refused by the PCX size limits, where -1 would slip under them.
uint16_t LittleShortAt(const uint8_t* at) {
    int16_t value;
    std::memcpy(&value, at, 2);
    return static_cast<uint16_t>(LittleEndianShort(value));
}

// IFF chunks start at even offsets, so an odd length is followed by one pad byte that the length
// field does not count: 5 gives 6, and 6 stays 6.
size_t EvenSize(size_t n) {
    return n + (n & 1);
}

// Output in file order.
void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), from, from + count);
}

// Swaps to file order first and then appends the raw bytes, so the result is the same on hosts of
// either byte order.
void PutBigLong(std::vector<uint8_t>& out, uint32_t value) {
    int32_t file_value = BigEndianLong(static_cast<int32_t>(value));
    PutBytes(out, &file_value, 4);
}

void PutBigShort(std::vector<uint8_t>& out, uint16_t value) {
    int16_t file_value = BigEndianShort(static_cast<int16_t>(value));
    PutBytes(out, &file_value, 2);
}

// Overwrites two bytes in place instead of appending, for the PCX header, whose fields have fixed
// offsets in a block that is zeroed beforehand.
void PutLittleShortAt(uint8_t* at, uint16_t value) {
    int16_t file_value = LittleEndianShort(static_cast<int16_t>(value));
    std::memcpy(at, &file_value, 2);
}

// Compares exactly four bytes with no terminator, so names shorter than four letters need their
// trailing space, as in "PBM ".
bool IsChunk(const uint8_t* id, const char* name) {
    return std::memcmp(id, name, 4) == 0;
}

// ---- LBM ----

LbmHeader ParseLbmHeader(const uint8_t* data) {
    // The caller must have checked that the chunk holds at least sizeof(LbmHeader) bytes. The copy
    // brings over the single-byte fields as they are; the 16-bit ones are then replaced with
    // values converted from big-endian.
    LbmHeader header;
    std::memcpy(&header, data, sizeof header);
    // Width and height stay unsigned, up to 65535, while the position and page fields are signed.
    header.width = BigShortAt(data + 0);
    header.height = BigShortAt(data + 2);
    header.x = static_cast<int16_t>(BigShortAt(data + 4));
    header.y = static_cast<int16_t>(BigShortAt(data + 6));
    header.page_width = static_cast<int16_t>(BigShortAt(data + 16));
    header.page_height = static_cast<int16_t>(BigShortAt(data + 18));
    return header;
}

// The fewest bytes a BODY of the header's size and compression can hold.
size_t MinimumLbmBodyBytes(const LbmHeader& header) {
    // Lets DecodeLbmBody refuse a tiny file that claims a huge picture before any memory is
    // allocated for it. For a compressed picture 320 wide, (320 + 127) / 128 is 3 packets, so at
    // least 6 bytes a row.
    size_t width = header.width, height = header.height;
    if (height == 0 || width == 0)
        return 0;
    if (header.compression == 0)
        return width * height;
    return height * 2 * ((width + 127) / 128);  // a control byte and a value per 128 pixels
}

// Uncompressed rows are padded to an even length. SaveLbmImage writes odd-width rows without
// that pad, so a BODY too short for padded rows but holding every pixel is read unpadded.
size_t UncompressedRowStride(const LbmHeader& header, size_t body_length) {
    size_t width = header.width, height = header.height;
    if (height == 0)
        return width;
    // The pad after the last row is not required. For 5 x 3 pixels this is 2 * 6 + 5 = 17: a body
    // of 17 or 18 bytes is read with a stride of 6, and one of 15 bytes with a stride of 5.
    size_t padded_bytes = (height - 1) * EvenSize(width) + width;
    return body_length >= padded_bytes ? EvenSize(width) : width;
}

[[noreturn]] void LbmBodyEndsEarly(const char* path) {
    FatalError("LBM file %s has a BODY chunk that ends early", path);
}

// Decodes one BODY into a new buffer of width * height bytes without row padding. The size and
// compression come from the shared header, so LoadLbmImage must have parsed BMHD first.
Bytes DecodeLbmBody(const char* path, const uint8_t* body, size_t body_length) {
    const LbmHeader& header = lbm_header;
    if (header.compression > 1) {
        FatalError("LBM file %s uses compression %i, which is not supported", path,
                   header.compression);
    }
    // Only a lower bound for compressed data, which may still run out later; UnpackLbmRow reports
    // that by returning null. For uncompressed data it guarantees every pixel.
    if (body_length < MinimumLbmBodyBytes(header))
        LbmBodyEndsEarly(path);
    size_t width = header.width, height = header.height;
    Bytes pixels = Allocate(width * height);
    if (!pixels) {
        FatalError("LBM file %s: couldn't allocate %zu x %zu pixels", path, width, height);
    }

    const uint8_t* source = body;
    const uint8_t* end = body + body_length;
    // Used only by the uncompressed branch; compressed rows advance by however many bytes
    // UnpackLbmRow consumed.
    size_t stride = UncompressedRowStride(header, body_length);
    for (size_t row = 0; row < height; row++) {
        uint8_t* out = pixels.get() + row * width;
        if (header.compression == 1) {
            source = UnpackLbmRow(source, end, out, static_cast<int>(width));
            if (!source)
                LbmBodyEndsEarly(path);
            continue;
        }
        if (static_cast<size_t>(end - source) < width)
            LbmBodyEndsEarly(path);
        std::memcpy(out, source, width);
        // The last row may come without its pad byte, so the step is limited to what is left;
        // otherwise the source would move past the end and the remaining length would wrap to a
        // huge value.
        source += std::min(stride, static_cast<size_t>(end - source));
    }
    return pixels;
}

// ---- PCX ----

constexpr size_t PCX_HEADER_BYTES = 128;
// These bound the loader only. The header stores the last column and row, so a stored 639 by 479
// is the largest picture accepted.
constexpr int PCX_MAX_WIDTH = 640;
constexpr int PCX_MAX_HEIGHT = 480;

// ---- TGA ----

struct FileCloser {
    // Closes the TGA stream on every way out of LoadTgaImage, also when a fatal error unwinds.
    void operator()(FILE* stream) const { std::fclose(stream); }
};

// A long, so that it compares directly with the length from ftell.
constexpr long TGA_HEADER_BYTES = 18;

void ReadTgaPixel(FILE* stream, const char* path, int bytes_per_pixel, uint8_t rgba[4]) {
    // TGA stores blue, green, red and then alpha. A 24-bit pixel fills just the first three bytes,
    // so the preset 255 remains and the pixel comes out opaque.
    uint8_t file_pixel[4] = {0, 0, 0, 255};
    if (std::fread(file_pixel, 1, static_cast<size_t>(bytes_per_pixel), stream) !=
        static_cast<size_t>(bytes_per_pixel)) {
        FatalError("TGA file %s was truncated", path);
    }
    rgba[0] = file_pixel[2];
    rgba[1] = file_pixel[1];
    rgba[2] = file_pixel[0];
    rgba[3] = file_pixel[3];
}

// Walks the picture from its bottom row up, as the file stores it.
struct TgaCursor {
    // Starts at the last row with left equal to the pixel count. In a picture 2 wide and 3 high,
    // the first pixel goes to byte (2 * 2 + 0) * 4 = 16, the start of the bottom row.
    uint8_t* pixels;
    size_t width;
    size_t row;     // current row of the picture
    size_t column;  // next column in it
    size_t left;    // pixels still to write

    // Must be called only while left is above zero. After the last pixel of the top row, row wraps
    // below zero, which is harmless because left is then zero and both decoders stop.
    void Put(const uint8_t rgba[4]) {
        std::memcpy(pixels + (row * width + column) * 4, rgba, 4);
        left--;
        if (++column == width) {
            column = 0;
            row--;
        }
    }
};

// Expects the stream to stand at the first pixel, after the header and the id field. An empty
// picture has nothing left to write and reads nothing.
void DecodeTgaRaw(FILE* stream, const char* path, int bytes_per_pixel, TgaCursor& cursor) {
    uint8_t rgba[4];
    while (cursor.left > 0) {
        ReadTgaPixel(stream, path, bytes_per_pixel, rgba);
        cursor.Put(rgba);
    }
}

// Packets may run on from one row into the next one up; decoding stops with the last pixel.
void DecodeTgaRunLength(FILE* stream, const char* path, int bytes_per_pixel, TgaCursor& cursor) {
    uint8_t rgba[4];
    while (cursor.left > 0) {
        int packet = std::fgetc(stream);
        if (packet == EOF)
            FatalError("TGA file %s was truncated", path);
        // The low seven bits hold the count less one and the top bit marks a repeat. 0x82 is one
        // stored pixel written 3 times; 0x02 is followed by 3 separate pixels.
        int count = (packet & 0x7F) + 1;
        bool repeated = (packet & 0x80) != 0;
        if (repeated)
            ReadTgaPixel(stream, path, bytes_per_pixel, rgba);
        // The second condition cuts off a packet that claims more pixels than the picture has
        // left, so Put never writes past the buffer.
        for (int i = 0; i < count && cursor.left > 0; i++) {
            if (!repeated)
                ReadTgaPixel(stream, path, bytes_per_pixel, rgba);
            cursor.Put(rgba);
        }
    }
}

}  // namespace

// Reads byte by byte, so the host's byte order does not matter. The result is sign-extended: FF FF
// gives -1, and a caller that wants an unsigned size has to cast it back to uint16_t.
int32_t ReadLittleShort(FILE* stream) {
    int low = std::fgetc(stream);
    int high = std::fgetc(stream);
    if (low == EOF || high == EOF)
        FatalError("File read failure");
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

int32_t ReadLittleLong(FILE* stream) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        int byte = std::fgetc(stream);
        if (byte == EOF)
            FatalError("File read failure");
        // The first byte is the lowest. Widening to unsigned before the shift keeps a top byte of
        // 0x80 or more from shifting into the sign bit of an int.
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

// Clears the size left by the last LBM load, the only state kept here between calls.
void ResetImages() {
    lbm_header = LbmHeader{};
}

// ---- 8-bit pictures by extension ----

namespace {

enum class IndexedKind { lbm, pcx };

// Chooses the format by the extension alone, ignoring case; the file's contents are not looked at.
// Any other extension is fatal, so there is no value to return for it.
IndexedKind IndexedKindOf(const char* path) {
    char extension[MAX_PATH_TEXT];
    ExtensionPart(path, extension);
    if (CompareNoCase(extension, "lbm") == 0)
        return IndexedKind::lbm;
    if (CompareNoCase(extension, "pcx") == 0)
        return IndexedKind::pcx;
    FatalError("%s doesn't have a known image extension", path);
}

}  // namespace

// Gives both formats one interface. The PCX loader reports the size itself; the LBM loader leaves
// it in lbm_header, which must be read before another LBM load replaces it. Width and height may
// be null.
void LoadIndexedImage(const char* path, uint8_t** pixels, uint8_t** palette, int* width,
                      int* height) {
    if (IndexedKindOf(path) == IndexedKind::pcx) {
        LoadPcxImage(path, pixels, palette, width, height);
        return;
    }
    LoadLbmImage(path, pixels, palette);
    if (width)
        *width = lbm_header.width;
    if (height)
        *height = lbm_header.height;
}

// The extension decides the format here too, so an unknown one stops before anything is written.
// Note that the savers take the palette last, after the size.
void SaveIndexedImage(const char* path, const uint8_t* pixels, const uint8_t* palette, int width,
                      int height) {
    if (IndexedKindOf(path) == IndexedKind::pcx) {
        SavePcxImage(path, pixels, width, height, palette);
        return;
    }
    SaveLbmImage(path, pixels, width, height, palette);
}

// ---- LBM ----

const uint8_t* UnpackLbmRow(const uint8_t* source, const uint8_t* source_end, uint8_t* row,
                            int width) {
    // Packets must end exactly at the row's end. Running out of source returns null, so that the
    // caller can name the file, while a packet that crosses the row is fatal here.
    int produced = 0;
    while (produced < width) {
        if (source >= source_end)
            return nullptr;
        int control = *source++;
        // 128 is a no-op of a single byte. Without this test it would be taken for a literal run
        // of 129 bytes.
        if (control == 128)
            continue;
        // Above 128 the next byte is repeated: 254 gives 257 - 254 = 3 copies. Below 128 that many
        // bytes plus one follow as they are: 2 is followed by 3 literals. Either kind covers at
        // most 128 pixels.
        int count = control > 128 ? 257 - control : control + 1;
        // Checked before writing, so an overlong last run never passes the row.
        if (produced + count > width)
            FatalError("Decompression exceeded width!\n");
        if (control > 128) {
            if (source >= source_end)
                return nullptr;
            std::memset(row + produced, *source++, static_cast<size_t>(count));
        } else {
            if (source_end - source < count)
                return nullptr;
            std::memcpy(row + produced, source, static_cast<size_t>(count));
            source += count;
        }
        produced += count;
    }
    // Points just past the consumed bytes, where the next row's packets begin.
    return source;
}

void LoadLbmImage(const char* path, uint8_t** pixels, uint8_t** palette) {
    // Cleared before the file is opened, so a load that fails early does not leave the previous
    // picture's size behind.
    lbm_header = LbmHeader{};
    LoadedFile file = LoadFile(path);
    const uint8_t* data = file.data.get();
    // The length is tested first so that the comparison never reads beyond a very short file. The
    // second test covers the form length and form type, 12 bytes in all.
    if (file.length < 4 || !IsChunk(data, "FORM"))
        FatalError("No FORM ID at start of file!\n");
    if (file.length < 12)
        FatalError("LBM file %s was truncated", path);
    const uint8_t* form_type = data + 8;
    // "PBM " holds one byte per pixel. An "ILBM" form is let through here and becomes fatal only
    // if a BODY chunk turns up.
    bool packed = IsChunk(form_type, "PBM ");
    if (!packed && !IsChunk(form_type, "ILBM")) {
        FatalError("Unrecognized form type: %c%c%c%c\n", form_type[0], form_type[1], form_type[2],
                   form_type[3]);
    }

    // A form that claims more than the file holds is read up to the end of the file.
    size_t form_end = std::min<size_t>(8 + EvenSize(BigLongAt(data + 4)), file.length);
    // Both stay null until their chunk is seen, so a file without BODY or CMAP loads with a null
    // result for that part. A repeated chunk replaces the earlier buffer, which is freed by the
    // assignment.
    Bytes body, colours;
    bool have_header = false;
    size_t offset = 12;
    while (offset < form_end) {
        // The offset is below form_end and so within the file, which keeps this subtraction from
        // wrapping. The check makes room for the chunk's four-byte id and four-byte length.
        if (file.length - offset < 8)
            FatalError("LBM file %s was truncated", path);
        const uint8_t* id = data + offset;
        size_t length = BigLongAt(data + offset + 4);
        size_t chunk = offset + 8;
        // Written as a subtraction from the known file length, so a huge claimed length cannot
        // overflow a sum. After this, the chunk handlers may read length bytes at chunk.
        if (file.length - chunk < length) {
            FatalError("LBM file %s was truncated in its %c%c%c%c chunk", path, id[0], id[1], id[2],
                       id[3]);
        }
        if (IsChunk(id, "BMHD")) {
            // The pixels were decoded with the size of the header before; a new size would no
            // longer describe them.
            if (body) {
                FatalError("LBM file %s has a BMHD chunk after its BODY chunk", path);
            }
            if (length < sizeof(LbmHeader)) {
                FatalError("LBM file %s has a BMHD chunk of %zu bytes; it needs %zu", path, length,
                           sizeof(LbmHeader));
            }
            lbm_header = ParseLbmHeader(data + chunk);
            have_header = true;
        } else if (IsChunk(id, "CMAP")) {
            if (length > IMAGE_PALETTE_BYTES) {
                FatalError("LBM file %s has a CMAP chunk of %zu bytes; a palette holds at most %i",
                           path, length, IMAGE_PALETTE_BYTES);
            }
            colours = Allocate(IMAGE_PALETTE_BYTES);
            if (!colours)
                FatalError("LBM file %s: couldn't allocate its palette", path);
            // A CMAP may be shorter than a full palette; the entries it does not give stay zero.
            // The buffer always has the full size, so callers need not know how many were stored.
            std::memset(colours.get(), 0, IMAGE_PALETTE_BYTES);
            std::memcpy(colours.get(), data + chunk, length);
        } else if (IsChunk(id, "BODY")) {
            if (!packed)
                FatalError("%s is an interlaced LBM, not packed", path);
            if (!have_header)
                FatalError("LBM file %s has a BODY chunk before its BMHD chunk", path);
            body = DecodeLbmBody(path, data + chunk, length);
        }
        // Unknown chunks are skipped this way as well. After an odd last chunk without its pad
        // byte, the offset lands one past the end, and the loop condition stops there.
        offset = chunk + EvenSize(length);
    }
    *pixels = body.release();
    // A caller that passes null gets no palette, and the buffer is freed when colours goes out of
    // scope.
    if (palette)
        *palette = colours.release();
}

void SaveLbmImage(const char* path, const uint8_t* pixels, int width, int height,
                  const uint8_t* palette) {
    // Width and height must fit the header's 16-bit fields. The product is computed in 64 bits and
    // leaves 1024 bytes for the chunk headers and the palette, so that the file size fits the int
    // that SaveWholeFile takes.
    if (width < 0 || height < 0 || width > UINT16_MAX || height > UINT16_MAX ||
        static_cast<int64_t>(width) * height > INT32_MAX - 1024) {
        FatalError("SaveLbmImage: can't save a %i x %i picture to %s", width, height, path);
    }
    size_t body_length = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> out;
    out.reserve(body_length + 1024);
    PutBytes(out, "FORM", 4);
    PutBigLong(out, 0);  // form length, filled in at the end
    PutBytes(out, "PBM ", 4);

    // The 20 bytes are four shorts, the eight single bytes and the two page sizes, in the order
    // that ParseLbmHeader reads them.
    PutBytes(out, "BMHD", 4);
    PutBigLong(out, 20);
    PutBigShort(out, static_cast<uint16_t>(width));
    PutBigShort(out, static_cast<uint16_t>(height));
    PutBigShort(out, 0);                                          // x
    PutBigShort(out, 0);                                          // y
    const uint8_t planes_to_aspect[] = {8, 0, 0, 0, 0, 0, 5, 6};  // planes ... transparent, aspect
    PutBytes(out, planes_to_aspect, sizeof planes_to_aspect);
    PutBigShort(out, static_cast<uint16_t>(width));
    PutBigShort(out, static_cast<uint16_t>(height));

    PutBytes(out, "CMAP", 4);
    PutBigLong(out, IMAGE_PALETTE_BYTES);
    PutBytes(out, palette, IMAGE_PALETTE_BYTES);

    PutBytes(out, "BODY", 4);
    PutBigLong(out, static_cast<uint32_t>(body_length));
    PutBytes(out, pixels, body_length);
    // The BODY length does not count this pad byte: a 3 x 3 picture stores length 9 and takes 10
    // bytes, which the loader skips with EvenSize.
    if (body_length & 1)
        out.push_back(0);

    // Everything after the "FORM" id and this length itself, the pad byte included, so it can be
    // computed only once the last chunk is complete.
    int32_t form_length = BigEndianLong(static_cast<int32_t>(out.size() - 8));
    std::memcpy(out.data() + 4, &form_length, 4);
    SaveWholeFile(path, out.data(), static_cast<int>(out.size()));
}

// ---- PCX ----

void LoadPcxImage(const char* path, uint8_t** pixels, uint8_t** palette, int* width, int* height) {
    LoadedFile file = LoadFile(path);
    const uint8_t* data = file.data.get();
    if (file.length < PCX_HEADER_BYTES)
        FatalError("PCX file %s was malformed", path);
    // These are the last column and row, not the size; one is added below. The header check before
    // this covers every fixed offset used here.
    int xmax = LittleShortAt(data + 8);
    int ymax = LittleShortAt(data + 10);
    if (data[0] != 0x0A || data[1] != 5 || data[2] != 1 || data[3] != 8 || xmax >= PCX_MAX_WIDTH ||
        ymax >= PCX_MAX_HEIGHT) {
        FatalError("Bad pcx file %s", path);
    }

    Bytes colours;
    if (palette) {
        if (file.length < PCX_HEADER_BYTES + IMAGE_PALETTE_BYTES) {
            FatalError("PCX file %s was malformed", path);
        }
        colours = Allocate(IMAGE_PALETTE_BYTES);
        if (!colours)
            FatalError("Skin_Cache: couldn't allocate");
        // The palette is taken from the end of the file, so it is found without decoding the
        // pixels first.
        std::memcpy(colours.get(), data + file.length - IMAGE_PALETTE_BYTES, IMAGE_PALETTE_BYTES);
    }
    int columns = xmax + 1, rows = ymax + 1;
    if (width)
        *width = columns;
    if (height)
        *height = rows;
    // A null pixels pointer asks for the size and palette only, and the picture data is then
    // neither decoded nor checked.
    if (!pixels) {
        if (palette)
            *palette = colours.release();
        return;
    }

    Bytes out = Allocate(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    if (!out)
        FatalError("Skin_Cache: couldn't allocate");
    size_t at = PCX_HEADER_BYTES;
    for (int y = 0; y < rows; y++) {
        uint8_t* row = out.get() + static_cast<size_t>(y) * static_cast<size_t>(columns);
        for (int x = 0; x < columns;) {
            if (at >= file.length)
                FatalError("PCX file %s was malformed", path);
            int value = data[at++];
            int run = 1;
            // Both top bits set mark a run, with the count in the low six bits: C5 20 writes 0x20
            // five times. Any other byte is one pixel of its own value.
            if ((value & 0xC0) == 0xC0) {
                run = value & 0x3F;
                if (at >= file.length)
                    FatalError("PCX file %s was malformed", path);
                value = data[at++];
            }
            // Checked before memset, so a run cannot write beyond its row. A run of zero passes
            // and adds nothing, but it uses up two bytes, so the loop still ends at the end of the
            // file.
            if (run > columns - x) {
                FatalError("PCX file %s has a run past the end of row %i", path, y);
            }
            std::memset(row + x, value, static_cast<size_t>(run));
            x += run;
        }
    }
    *pixels = out.release();
    if (palette)
        *palette = colours.release();
}

void SavePcxImage(const char* path, const uint8_t* pixels, int width, int height,
                  const uint8_t* palette) {
    // Zero is refused because the header stores the size less one. The pixel count is limited to
    // half the int range because a pixel may take two bytes.
    if (width < 1 || height < 1 || width > UINT16_MAX || height > UINT16_MAX ||
        static_cast<int64_t>(width) * height > (INT32_MAX - 1024) / 2) {
        FatalError("SavePcxImage: can't save a %i x %i picture to %s", width, height, path);
    }
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> out(PCX_HEADER_BYTES, 0);
    out[0] = 0x0A;                                                  // manufacturer
    out[1] = 5;                                                     // version
    out[2] = 1;                                                     // run-length encoding
    out[3] = 8;                                                     // bits per pixel
    PutLittleShortAt(&out[8], static_cast<uint16_t>(width - 1));    // xmax
    PutLittleShortAt(&out[10], static_cast<uint16_t>(height - 1));  // ymax
    PutLittleShortAt(&out[12], static_cast<uint16_t>(width));       // horizontal resolution
    PutLittleShortAt(&out[14], static_cast<uint16_t>(height));      // vertical resolution
    out[65] = 1;                                                    // colour planes
    PutLittleShortAt(&out[66], static_cast<uint16_t>(width));       // bytes per line
    PutLittleShortAt(&out[68], 2);                                  // palette type

    // Reserves for the worst case, in which every pixel needs a run byte before it.
    out.reserve(PCX_HEADER_BYTES + 2 * count + 1 + IMAGE_PALETTE_BYTES);
    for (size_t i = 0; i < count; i++) {
        // A byte with both top bits set would read as a run, so such pixels get a run of one.
        if (pixels[i] >= 0xC0)
            out.push_back(0xC1);
        out.push_back(pixels[i]);
    }
    // The marker byte that goes before the palette at the end of a PCX file.
    out.push_back(0x0C);
    PutBytes(out, palette, IMAGE_PALETTE_BYTES);
    SaveWholeFile(path, out.data(), static_cast<int>(out.size()));
}

// ---- TGA ----

void LoadTgaImage(const char* path, uint8_t** pixels, int* width, int* height) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        FatalError("Couldn't read %s", path);
    FILE* stream = file.get();
    long length = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0)
        length = std::ftell(stream);
    if (length < 0 || std::fseek(stream, 0, SEEK_SET) != 0)
        FatalError("Couldn't read %s", path);
    // With the full header known to be present, the single-byte reads below need no check of their
    // own for the end of the file.
    if (length < TGA_HEADER_BYTES)
        FatalError("TGA file %s was truncated", path);

    int id_length = std::fgetc(stream);
    int colour_map_type = std::fgetc(stream);
    int image_type = std::fgetc(stream);
    ReadLittleShort(stream);  // colour-map index
    ReadLittleShort(stream);  // colour-map length
    std::fgetc(stream);       // colour-map entry size
    ReadLittleShort(stream);  // x origin
    ReadLittleShort(stream);  // y origin
    // The cast undoes the sign extension of ReadLittleShort, so sizes from 32768 to 65535 stay
    // positive.
    size_t columns = static_cast<uint16_t>(ReadLittleShort(stream));
    size_t rows = static_cast<uint16_t>(ReadLittleShort(stream));
    int pixel_size = std::fgetc(stream);
    std::fgetc(stream);  // descriptor: the origin bits are not used

    if (image_type != 2 && image_type != 10) {
        FatalError("LoadTGA: Only type 2 and 10 targa RGB images supported\n");
    }
    if (colour_map_type != 0 || (pixel_size != 32 && pixel_size != 24)) {
        FatalError("Texture_LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    }

    // Refuse a file too short for its picture before allocating for it.
    int bytes_per_pixel = pixel_size / 8;
    size_t count = columns * rows;
    // A run-length packet covers at most 128 pixels and takes at least a count byte and one pixel.
    // For 256 x 256 at 24 bits that is 512 * 4 = 2048 bytes, against 196608 uncompressed. It is a
    // lower bound; the decoders still detect a file that ends early.
    size_t fewest_data_bytes = image_type == 2
                                   ? count * static_cast<size_t>(bytes_per_pixel)
                                   : (count + 127) / 128 * static_cast<size_t>(1 + bytes_per_pixel);
    if (static_cast<size_t>(length) < static_cast<size_t>(TGA_HEADER_BYTES) +
                                          static_cast<size_t>(id_length) + fewest_data_bytes) {
        FatalError("TGA file %s was truncated", path);
    }
    Bytes out = Allocate(count * 4);
    if (!out)
        FatalError("TGA file %s: couldn't allocate %zu x %zu pixels", path, columns, rows);
    // Skips the id text between the header and the pixels. No colour map has to be skipped, since
    // files that declare one were refused above.
    if (std::fseek(stream, id_length, SEEK_CUR) != 0)
        FatalError("TGA file %s was truncated", path);

    // With no rows, rows - 1 wraps, but count is then zero and the cursor is never used to write.
    TgaCursor cursor{out.get(), columns, rows - 1, 0, count};
    if (image_type == 2) {
        DecodeTgaRaw(stream, path, bytes_per_pixel, cursor);
    } else {
        DecodeTgaRunLength(stream, path, bytes_per_pixel, cursor);
    }
    if (width)
        *width = static_cast<int>(columns);
    if (height)
        *height = static_cast<int>(rows);
    *pixels = out.release();
}
