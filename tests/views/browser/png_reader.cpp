// A small PNG decoder: chunks, zlib inflation of the image data, and the five row filters.
#include "png_reader.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// The step through uint8_t matters where char is signed: byte 0x89 would otherwise widen to
// 0xFFFFFF89 and its sign bits would spill over the bytes above it. Four bytes from at must exist,
// as nothing is range-checked here.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

// Succeeds when the zlib stream ends exactly as the buffer fills. Data that ends early leaves
// produced below expected, and data with more to give never reaches Z_STREAM_END.
bool Inflate(const std::string& compressed, std::vector<uint8_t>& out, size_t expected) {
    out.assign(expected, 0);
    z_stream stream;
    // Null allocator fields make zlib use its default allocation functions.
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    size_t produced = out.size() - stream.avail_out;
    // Runs on success and failure alike, so the inflate state is freed before the result is
    // judged.
    inflateEnd(&stream);
    return result == Z_STREAM_END && produced == expected;
}

// Picks whichever neighbour lies nearest to a + b - c, with ties going to a, then b. For a = 10, b
// = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. The arithmetic is in
// int because the estimate can run from -255 to 510.
uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the filter of each row in place; rows are 1 filter byte plus stride bytes.
bool Unfilter(std::vector<uint8_t>& data, int height, size_t stride, int channels) {
    // Rows must go from the top down, since each later row reads the one above after its filter is
    // undone.
    for (int y = 0; y < height; y++) {
        uint8_t* row = &data[static_cast<size_t>(y) * (stride + 1)];
        uint8_t filter = row[0];
        uint8_t* px = row + 1;
        const uint8_t* up = y > 0 ? &data[static_cast<size_t>(y - 1) * (stride + 1) + 1] : nullptr;
        for (size_t i = 0; i < stride; i++) {
            // Steps back one whole pixel, to the same channel of the left neighbour, which this
            // loop has already restored. The first pixel of a row has no neighbour and takes 0.
            int a = i >= static_cast<size_t>(channels) ? px[i - static_cast<size_t>(channels)] : 0;
            int b = up ? up[i] : 0;
            int c = (up && i >= static_cast<size_t>(channels))
                        ? up[i - static_cast<size_t>(channels)]
                        : 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    // The cast wraps modulo 256, as the filter needs: 200 + 100 gives 44.
                    px[i] = static_cast<uint8_t>(px[i] + a);
                    break;
                case 2:
                    px[i] = static_cast<uint8_t>(px[i] + b);
                    break;
                case 3:
                    // The sum is halved as an int, so 200 and 100 average to 150 instead of
                    // wrapping first.
                    px[i] = static_cast<uint8_t>(px[i] + (a + b) / 2);
                    break;
                case 4:
                    px[i] = static_cast<uint8_t>(px[i] + Paeth(a, b, c));
                    break;
                default:
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

// Walks the chunks to collect the header and the joined IDAT data, then inflates, unfilters and
// widens to RGBA. The size in image may already be set when a later step fails; pixels are filled
// after the last check.
bool DecodePng(const std::string& bytes, RgbaImage& image, std::string& error) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 8 || bytes.compare(0, 8, kSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
    std::string compressed;
    bool ended = false;
    // A chunk is 12 bytes besides its data: length, type and a trailing CRC that is stepped over.
    // The condition keeps the length and type reads inside the file.
    for (size_t at = 8; at + 12 <= bytes.size() && !ended;) {
        uint32_t length = BigEndian32(bytes, at);
        std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) {
            error = "chunk " + type + " runs past the end of the file";
            return false;
        }
        const size_t data = at + 8;
        // Requiring 13 bytes keeps the read at data + 12 within this chunk.
        if (type == "IHDR" && length == 13) {
            image.width = static_cast<int>(BigEndian32(bytes, data));
            image.height = static_cast<int>(BigEndian32(bytes, data + 4));
            bit_depth = static_cast<uint8_t>(bytes[data + 8]);
            colour_type = static_cast<uint8_t>(bytes[data + 9]);
            interlace = static_cast<uint8_t>(bytes[data + 12]);
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so the pieces are joined
            // before inflating.
            compressed.append(bytes, data, length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    int channels = colour_type == 6 ? 4 : (colour_type == 2 ? 3 : 0);
    // The 16384 limit keeps the sizes below small enough for zlib's uInt: at most 65537 bytes a
    // row times 16384 rows, just over 2^30.
    if (!ended || image.width <= 0 || image.height <= 0 || image.width > 16384 ||
        image.height > 16384) {
        error = "no IHDR or IEND chunk, or an image size out of range";
        return false;
    }
    if (bit_depth != 8 || channels == 0 || interlace != 0) {
        error = "not an 8-bit RGB or RGBA image without interlacing";
        return false;
    }
    size_t stride = static_cast<size_t>(image.width) * static_cast<size_t>(channels);
    std::vector<uint8_t> raw;
    if (!Inflate(compressed, raw, (stride + 1) * static_cast<size_t>(image.height))) {
        error = "the image data does not inflate to its rows";
        return false;
    }
    if (!Unfilter(raw, image.height, stride, channels)) {
        error = "unknown row filter";
        return false;
    }
    // The fill of 255 becomes the alpha of RGB images, where the copy below writes three of the
    // four bytes.
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4,
                        255);
    for (int y = 0; y < image.height; y++) {
        const uint8_t* row = &raw[static_cast<size_t>(y) * (stride + 1) + 1];
        for (int x = 0; x < image.width; x++) {
            uint8_t* out =
                &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                               static_cast<size_t>(x)) *
                              4];
            std::memcpy(out, row + static_cast<size_t>(x) * static_cast<size_t>(channels),
                        static_cast<size_t>(channels));
        }
    }
    return true;
}
