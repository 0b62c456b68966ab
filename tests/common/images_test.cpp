// Tests of the picture readers and writers: round trips, the decoders' edge cases, and hostile
// files that must be refused without reading or writing out of bounds.
#include "common/images.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file's bytes, built in file order.
struct FileBytes {
    // A std::string used as a byte buffer: it may hold zero bytes, so its size and not a
    // terminator says where the data ends.
    std::string bytes;

    // Each appender returns *this, so chained calls add their bytes left to right. A literal
    // passed here is converted up to its first zero byte, so zeros have to go in through Byte,
    // Repeat or Data.
    FileBytes& Text(const std::string& text) {
        bytes += text;
        return *this;
    }
    FileBytes& Byte(int value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    FileBytes& Repeat(int value, size_t count) {
        bytes.append(count, static_cast<char>(value));
        return *this;
    }
    FileBytes& Data(const Bytes& data) {
        bytes.append(data.begin(), data.end());
        return *this;
    }
    // Most significant byte first, as IFF lengths are stored: 776 is 0x308 and becomes 00 00 03
    // 08.
    FileBytes& BigLong(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            Byte(static_cast<int>((value >> shift) & 0xFF));
        return *this;
    }
    // Both short writers keep only the low 16 bits. LBM fields use the big-endian one and PCX and
    // TGA fields the little-endian one: 320 is 0x0140, written 01 40 here and 40 01 below.
    FileBytes& BigShort(uint32_t value) { return Byte((value >> 8) & 0xFF).Byte(value & 0xFF); }
    FileBytes& LittleShort(uint32_t value) { return Byte(value & 0xFF).Byte((value >> 8) & 0xFF); }
};

// Frees what a loader returned.
struct Picture {
    // Null until a loader fills it in, and freeing null does nothing, so a test may load only one
    // of the two buffers. A Picture must not be copied, because both copies would free the same
    // buffers.
    uint8_t* pixels = nullptr;
    uint8_t* palette = nullptr;
    // No picture has a size of -1, so a loader that leaves the size unset fails the comparison,
    // even for a picture of 0 x 0.
    int width = -1;
    int height = -1;
    ~Picture() {
        std::free(pixels);
        std::free(palette);
    }
    // Reads count bytes without a check, so the tests assert that pixels is not null first and
    // pass the size of the expected data.
    Bytes PixelBytes(size_t count) const { return Bytes(pixels, pixels + count); }
    Bytes PaletteBytes() const { return Bytes(palette, palette + IMAGE_PALETTE_BYTES); }
};

// The step of 37 is odd, so the low byte takes all 256 values before it repeats, and neighbouring
// pixels differ. Pixel 1 is 37 + 190 = 227 and pixel 2 is 264 & 255 = 8, which mixes values above
// and below the PCX run marker.
Bytes TestPixels(int width, int height) {
    Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<uint8_t>((i * 37 + 0xBE) & 0xFF);
    // A 0 x 0 picture has no first element to overwrite.
    if (!pixels.empty())
        pixels[0] = 0xC0;  // the smallest value that needs a run of one in PCX
    return pixels;
}

Bytes TestPalette() {
    Bytes palette(IMAGE_PALETTE_BYTES);
    // Gives three falling ramps from 255 to 0 over the 768 bytes. Neighbouring entries differ, so
    // a palette read one byte off does not match.
    for (size_t i = 0; i < palette.size(); i++)
        palette[i] = static_cast<uint8_t>(255 - i % 256);
    return palette;
}

class ImagesTest : public testing::Test {
protected:
    // Runs before each test. Loading an LBM leaves its header in the global lbm_header, which
    // outlives the test that loaded it.
    void SetUp() override { ResetImages(); }

    // Returns the full path for the loader under test. The case loops pass the same name on every
    // pass, so they rely on the new file replacing the one before.
    std::string Write(const std::string& name, const FileBytes& file) {
        std::string path = dir_.File(name);
        WriteTextFile(path, file.bytes);
        return path;
    }

    ScratchDir dir_;
};

// ---- LBM ----

// A "PBM " form of the given chunks; the form length counts the chunks as given.
FileBytes Form(const std::string& type, const FileBytes& chunks) {
    FileBytes form;
    // The length counts the 4 bytes of the type and the chunks, but not "FORM" or the length
    // itself. A form without chunks therefore has length 4 and takes 12 bytes.
    form.Text("FORM").BigLong(static_cast<uint32_t>(chunks.bytes.size() + 4)).Text(type);
    form.bytes += chunks.bytes;
    return form;
}

FileBytes Chunk(const std::string& id, const FileBytes& data) {
    FileBytes chunk;
    // The length is that of the data alone. The pad byte added for odd data is not in it, though
    // Form counts the pad because it measures the finished chunks. A 9-byte body has length 9 and
    // takes 8 + 9 + 1 = 18 bytes.
    chunk.Text(id).BigLong(static_cast<uint32_t>(data.bytes.size()));
    chunk.bytes += data.bytes;
    if (data.bytes.size() & 1)
        chunk.Byte(0);
    return chunk;
}

FileBytes Bmhd(int width, int height, int compression) {
    FileBytes data;
    // The fields add up to the 20 bytes the loader asks for: 8 here, 8 in the next statement and 4
    // for the page size. The fixed values, such as 8 planes and the aspect of 5 to 6, must match
    // what SaveLbmImage writes, since a test compares whole files.
    data.BigShort(width).BigShort(height).BigShort(0).BigShort(0);
    data.Byte(8).Byte(0).Byte(compression).Byte(0).BigShort(0).Byte(5).Byte(6);
    data.BigShort(width).BigShort(height);
    return Chunk("BMHD", data);
}

// Joins the parts in the order given and checks nothing. The tests can thus put chunks in the
// wrong order or end with a fragment that is no chunk at all.
FileBytes Chunks(std::initializer_list<FileBytes> parts) {
    FileBytes all;
    for (const FileBytes& part : parts)
        all.bytes += part.bytes;
    return all;
}

TEST_F(ImagesTest, LbmRoundTripKeepsPixelsPaletteAndHeader) {
    // 1 x 1, 3 x 3 and 5 x 7 have an odd number of pixels and so need a pad byte, while 4 x 2 and
    // 320 x 200 do not. 0 x 0 gives a BODY with no data.
    const int sizes[][2] = {{1, 1}, {3, 3}, {4, 2}, {5, 7}, {320, 200}, {0, 0}};
    for (const auto& size : sizes) {
        int width = size[0], height = size[1];
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        Bytes pixels = TestPixels(width, height);
        Bytes palette = TestPalette();
        std::string path = dir_.File("round.lbm");
        SaveLbmImage(path.c_str(), pixels.data(), width, height, palette.data());

        Picture loaded;
        LoadLbmImage(path.c_str(), &loaded.pixels, &loaded.palette);
        // This holds for 0 x 0 too: a picture with an empty BODY still gets a buffer, because null
        // is how the loader reports that there was no BODY.
        ASSERT_NE(loaded.pixels, nullptr);
        ASSERT_NE(loaded.palette, nullptr);
        EXPECT_EQ(loaded.PixelBytes(pixels.size()), pixels);
        EXPECT_EQ(loaded.PaletteBytes(), palette);
        // LoadLbmImage has no outputs for the size, so the size and the other header fields are
        // checked through the global lbm_header.
        EXPECT_EQ(lbm_header.width, width);
        EXPECT_EQ(lbm_header.height, height);
        EXPECT_EQ(lbm_header.x, 0);
        EXPECT_EQ(lbm_header.y, 0);
        EXPECT_EQ(lbm_header.plane_count, 8);
        EXPECT_EQ(lbm_header.compression, 0);
        EXPECT_EQ(lbm_header.x_aspect, 5);
        EXPECT_EQ(lbm_header.y_aspect, 6);
        EXPECT_EQ(lbm_header.page_width, width);
        EXPECT_EQ(lbm_header.page_height, height);
    }
}

TEST_F(ImagesTest, SavedLbmPadsAnOddBodyAndCountsThePad) {
    Bytes pixels = TestPixels(3, 3);
    Bytes palette = TestPalette();
    std::string path = dir_.File("odd.lbm");
    SaveLbmImage(path.c_str(), pixels.data(), 3, 3, palette.data());

    FileBytes expected =
        Form("PBM ", Chunks({Bmhd(3, 3, 0), Chunk("CMAP", FileBytes().Data(palette)),
                             Chunk("BODY", FileBytes().Data(pixels))}));
    std::string written = ReadTextFile(path);
    // The terms are the FORM header with its type, BMHD (8 + 20), CMAP (8 + 768), the BODY header,
    // 9 pixels and the pad. That makes 834 bytes, so the form length is 826.
    EXPECT_EQ(written.size(), 12u + 28u + 776u + 8u + 9u + 1u);
    EXPECT_EQ(written, expected.bytes);
    EXPECT_EQ(written.back(), '\0');
}

Bytes Counting(int count) {
    Bytes bytes;
    for (int i = 0; i < count; i++)
        bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
}

Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The source may hold more bytes than the row needs. The row is what must come out, and its size
// equals the width.
struct UnpackCase {
    const char* name;
    Bytes source;
    int width;
    Bytes row;
    // Counts control bytes as well as values, and also a skipped 0x80, up to the last byte needed
    // to fill the row.
    size_t consumed;
};

TEST_F(ImagesTest, UnpackLbmRowDecodesEveryControlByte) {
    // A control byte n below 0x80 copies the next n + 1 bytes, one above 0x80 repeats the next
    // byte 257 - n times, and 0x80 itself yields nothing. In the mixed case 0x01 copies 1 and 2,
    // 0xFE repeats 5 three times and 0x00 copies 6. That fills 6 pixels from 7 bytes, and 0xAA
    // stays unread.
    const UnpackCase cases[] = {
        {"0xFF repeats the next byte twice", {0xFF, 7}, 2, {7, 7}, 2},
        {"0x81 repeats the next byte 128 times", {0x81, 9}, 128, Bytes(128, 9), 2},
        {"0x80 is skipped", {0x80, 0x00, 4}, 1, {4}, 3},
        {"0x00 copies one byte", {0x00, 3}, 1, {3}, 2},
        {"0x7F copies 128 bytes", Concat({0x7F}, Counting(128)), 128, Counting(128), 129},
        {"runs mixed, the rest left for the next row",
         {0x01, 1, 2, 0xFE, 5, 0x00, 6, 0xAA},
         6,
         {1, 2, 5, 5, 5, 6},
         7},
        {"width 0 reads nothing", {0x00, 1}, 0, {}, 0},
    };
    for (const UnpackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes row(static_cast<size_t>(c.width) + 1, 0xEE);  // one guard byte after the row
        const uint8_t* after =
            UnpackLbmRow(c.source.data(), c.source.data() + c.source.size(), row.data(), c.width);
        // Null means the source ran out, so it has to be ruled out before the subtraction below.
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(static_cast<size_t>(after - c.source.data()), c.consumed);
        EXPECT_EQ(Bytes(row.begin(), row.end() - 1), c.row);
        EXPECT_EQ(row.back(), 0xEE);
    }
}

TEST_F(ImagesTest, UnpackLbmRowNeverPassesTheRowOrTheData) {
    // The row under test is 3 wide, so the fourth byte is a guard that must keep its 0xEE.
    Bytes row(4, 0xEE);
    const Bytes overlong_repeat = {0xFD, 1};               // 4 bytes into a row of 3
    const Bytes overlong_copy = {0x01, 1, 2, 0x01, 3, 4};  // 2 + 2 bytes into a row of 3
    for (const Bytes& source : {overlong_repeat, overlong_copy}) {
        // 0xFD repeats 257 - 253 = 4 times. Passing the row is fatal inside UnpackLbmRow, whereas
        // running out of data only returns null, which lets the caller report the failure with the
        // file's path.
        EXPECT_FATAL(UnpackLbmRow(source.data(), source.data() + source.size(), row.data(), 3),
                     "Decompression exceeded width!\n");
        EXPECT_EQ(row[3], 0xEE);
    }
    // In turn: no control byte at all, a repeat without its value, a copy of 3 with only 2 bytes
    // left, and a complete copy after which 2 of the 3 pixels are still missing.
    const Bytes short_sources[] = {{}, {0xFE}, {0x02, 1, 2}, {0x00, 1}};
    for (const Bytes& source : short_sources) {
        EXPECT_EQ(UnpackLbmRow(source.data(), source.data() + source.size(), row.data(), 3),
                  nullptr);
    }
}

TEST_F(ImagesTest, PackedLbmRowsDecode) {
    // Width 3 is odd: uncompressed rows carry one pad byte each.
    FileBytes uncompressed_body;
    // The pad bytes are not zero and match no pixel, so a decoder that took them for pixels would
    // give a wrong row.
    uncompressed_body.Data({1, 2, 3}).Byte(0xAA).Data({4, 5, 6}).Byte(0xBB);
    FileBytes compressed_body;
    // Each group is one row: 7 three times, then 8 followed by 9 and 10, then a skipped 0x80
    // before 11 three times. Byte-run rows have no pad even at an odd width, so the next row
    // starts right after the last byte used.
    compressed_body.Data({0xFE, 7}).Data({0x00, 8, 0x01, 9, 10}).Data({0x80, 0xFE, 11});
    // In the last case "odd" is 3 bytes long, so skipping that chunk must also step over its pad
    // byte, or the BMHD after it would be read one byte off. DPPS shows that an empty chunk is
    // skipped as well.
    struct Case {
        const char* name;
        FileBytes file;
        Bytes pixels;
        int width, height;
    } cases[] = {
        {"uncompressed odd width",
         Form("PBM ", Chunks({Bmhd(3, 2, 0), Chunk("BODY", uncompressed_body)})),
         {1, 2, 3, 4, 5, 6},
         3,
         2},
        {"byte-run rows",
         Form("PBM ", Chunks({Bmhd(3, 3, 1), Chunk("BODY", compressed_body)})),
         {7, 7, 7, 8, 9, 10, 11, 11, 11},
         3,
         3},
        {"unknown chunks are skipped",
         Form("PBM ", Chunks({Chunk("ANNO", FileBytes().Text("odd")), Bmhd(1, 1, 0),
                              Chunk("DPPS", FileBytes()), Chunk("BODY", FileBytes().Byte(42))})),
         {42},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("packed.lbm", c.file);
        Picture loaded;
        // Goes through LoadIndexedImage, which picks the LBM reader by the extension and also
        // returns the size.
        LoadIndexedImage(path.c_str(), &loaded.pixels, &loaded.palette, &loaded.width,
                         &loaded.height);
        EXPECT_EQ(loaded.width, c.width);
        EXPECT_EQ(loaded.height, c.height);
        ASSERT_NE(loaded.pixels, nullptr);
        EXPECT_EQ(loaded.PixelBytes(c.pixels.size()), c.pixels);
        EXPECT_EQ(loaded.palette, nullptr);  // no CMAP chunk
    }
}

TEST_F(ImagesTest, LbmWithoutBodyOrPaletteReturnsNone) {
    FileBytes short_palette;
    // One colour out of 256. The loader still returns a full palette, with the entries the chunk
    // does not give set to zero.
    short_palette.Data({10, 20, 30});
    std::string path =
        Write("parts.lbm", Form("PBM ", Chunks({Bmhd(2, 2, 0), Chunk("CMAP", short_palette)})));
    Picture loaded;
    uint8_t sentinel = 0;
    // The output starts out non-null, so a null afterwards must have been stored by the loader. It
    // is kept outside the Picture because the address of a local must not be freed.
    uint8_t* pixels = &sentinel;
    LoadLbmImage(path.c_str(), &pixels, &loaded.palette);
    EXPECT_EQ(pixels, nullptr);
    ASSERT_NE(loaded.palette, nullptr);
    Bytes expected(IMAGE_PALETTE_BYTES, 0);
    expected[0] = 10, expected[1] = 20, expected[2] = 30;
    EXPECT_EQ(loaded.PaletteBytes(), expected);

    path = Write("no_palette.lbm",
                 Form("PBM ", Chunks({Bmhd(1, 1, 0), Chunk("BODY", FileBytes().Byte(3))})));
    Picture bare;
    bare.palette = &sentinel;
    LoadLbmImage(path.c_str(), &bare.pixels, &bare.palette);
    EXPECT_EQ(bare.palette, nullptr);
    ASSERT_NE(bare.pixels, nullptr);
    EXPECT_EQ(bare.pixels[0], 3);
}

TEST_F(ImagesTest, LbmFormLongerThanTheFileIsReadToTheEnd) {
    FileBytes file = Form("PBM ", Chunks({Bmhd(1, 1, 0), Chunk("BODY", FileBytes().Byte(5))}));
    // Bytes 4 to 7 hold the big-endian form length, so this changes its lowest byte. The true
    // length is 4 + 28 + 10 = 42, and the file is 50 bytes long where the form now claims 108.
    file.bytes[7] = 100;  // the form claims more than the file holds
    std::string path = Write("long_form.lbm", file);
    Picture loaded;
    // Null is passed for an output the caller does not want.
    LoadLbmImage(path.c_str(), &loaded.pixels, nullptr);
    ASSERT_NE(loaded.pixels, nullptr);
    EXPECT_EQ(loaded.pixels[0], 5);
}

struct HostileCase {
    const char* name;
    FileBytes file;
    std::string message;  // "%s" stands for the file's path
};

// Replaces the first "%s" only. A message without one comes back unchanged, so both kinds of
// expected message can go through here.
std::string WithPath(std::string message, const std::string& path) {
    size_t at = message.find("%s");
    if (at != std::string::npos)
        message.replace(at, 2, path);
    return message;
}

TEST_F(ImagesTest, HostileLbmFilesAreRefused) {
    // One byte more than a palette holds.
    FileBytes full_palette = FileBytes().Repeat(1, 769);
    FileBytes huge_cmap;
    // Built by hand because Chunk would write the true length. This one claims 100000 bytes and
    // has 20.
    huge_cmap.Text("CMAP").BigLong(100000).Repeat(0, 20);
    FileBytes cut_chunk_header;
    cut_chunk_header.Text("BO");
    // The byte-run cases are 4 wide, and {0xFD, 1} fills row 0. In row 1, 0x02 then wants 3 bytes
    // where one is left, while 0xFC repeats 257 - 252 = 5 times into 4 pixels. The huge picture
    // claims 65535 x 65535 = 4,294,836,225 pixels, but its body yields only 128, so the size in
    // the header must not be taken as proof of the data.
    const HostileCase cases[] = {
        {"empty file", FileBytes(), "No FORM ID at start of file!\n"},
        {"no FORM", FileBytes().Text("FORX").BigLong(4).Text("PBM "),
         "No FORM ID at start of file!\n"},
        {"FORM without a type", FileBytes().Text("FORM").BigLong(4), "LBM file %s was truncated"},
        {"unknown form type", Form("ABCD", FileBytes()), "Unrecognized form type: ABCD\n"},
        {"interlaced body",
         Form("ILBM", Chunks({Bmhd(1, 1, 0), Chunk("BODY", FileBytes().Byte(1))})),
         "%s is an interlaced LBM, not packed"},
        {"palette over 768 bytes", Form("PBM ", Chunk("CMAP", full_palette)),
         "LBM file %s has a CMAP chunk of 769 bytes; a palette holds at most 768"},
        {"chunk longer than the file", Form("PBM ", huge_cmap),
         "LBM file %s was truncated in its CMAP chunk"},
        {"chunk header cut short", Form("PBM ", Chunks({Bmhd(1, 1, 0), cut_chunk_header})),
         "LBM file %s was truncated"},
        {"short BMHD", Form("PBM ", Chunk("BMHD", FileBytes().Repeat(0, 10))),
         "LBM file %s has a BMHD chunk of 10 bytes; it needs 20"},
        {"BODY before BMHD",
         Form("PBM ", Chunks({Chunk("BODY", FileBytes().Byte(1)), Bmhd(1, 1, 0)})),
         "LBM file %s has a BODY chunk before its BMHD chunk"},
        {"uncompressed BODY too short",
         Form("PBM ", Chunks({Bmhd(4, 4, 0), Chunk("BODY", FileBytes().Repeat(1, 15))})),
         "LBM file %s has a BODY chunk that ends early"},
        {"byte-run BODY ends mid-row",
         Form("PBM ", Chunks({Bmhd(4, 2, 1), Chunk("BODY", FileBytes().Data({0xFD, 1, 0x02, 1}))})),
         "LBM file %s has a BODY chunk that ends early"},
        {"last run of the last row passes the row end",
         Form("PBM ", Chunks({Bmhd(4, 2, 1), Chunk("BODY", FileBytes().Data({0xFD, 1, 0xFC, 2}))})),
         "Decompression exceeded width!\n"},
        {"huge picture with a tiny body",
         Form("PBM ", Chunks({Bmhd(65535, 65535, 1), Chunk("BODY", FileBytes().Data({0x81, 1}))})),
         "LBM file %s has a BODY chunk that ends early"},
        {"unknown compression",
         Form("PBM ", Chunks({Bmhd(2, 2, 2), Chunk("BODY", FileBytes().Repeat(0, 4))})),
         "LBM file %s uses compression 2, which is not supported"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("hostile.lbm", c.file);
        Picture loaded;
        EXPECT_FATAL(LoadLbmImage(path.c_str(), &loaded.pixels, &loaded.palette),
                     WithPath(c.message, path));
    }
}

// ---- PCX ----

// A PCX header with the given fields; every other byte is as SavePcxImage writes it.
FileBytes PcxHeader(int xmax, int ymax, int manufacturer = 0x0A, int version = 5, int encoding = 1,
                    int bits = 8) {
    FileBytes header;
    header.Byte(manufacturer).Byte(version).Byte(encoding).Byte(bits);
    // The corners are xmin, ymin, xmax and ymax, and the maximum is part of the picture: xmax 639
    // means 640 pixels across.
    header.LittleShort(0).LittleShort(0).LittleShort(xmax).LittleShort(ymax);
    // 12 bytes are written so far, so 116 zeros follow and the pixel data starts at byte 128.
    header.Repeat(0, 128 - header.bytes.size());
    return header;
}

FileBytes PcxTrailer() {
    // The marker byte and the 768 palette bytes take the last 769 bytes of the file.
    return FileBytes().Byte(0x0C).Data(TestPalette());
}

TEST_F(ImagesTest, PcxRoundTripKeepsPixelsAndPalette) {
    // 640 x 480 is the largest size the reader takes; 641 wide and 481 high are refused in a later
    // test.
    const int sizes[][2] = {{1, 1}, {3, 2}, {7, 5}, {640, 480}};
    for (const auto& size : sizes) {
        int width = size[0], height = size[1];
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        Bytes pixels = TestPixels(width, height);
        Bytes palette = TestPalette();
        std::string path = dir_.File("round.PCX");
        SaveIndexedImage(path.c_str(), pixels.data(), palette.data(), width, height);

        Picture loaded;
        LoadIndexedImage(path.c_str(), &loaded.pixels, &loaded.palette, &loaded.width,
                         &loaded.height);
        EXPECT_EQ(loaded.width, width);
        EXPECT_EQ(loaded.height, height);
        ASSERT_NE(loaded.pixels, nullptr);
        EXPECT_EQ(loaded.PixelBytes(pixels.size()), pixels);
        EXPECT_EQ(loaded.PaletteBytes(), palette);
    }
}

TEST_F(ImagesTest, SavedPcxGivesHighPixelsARunOfOne) {
    // 0xC0 and 0xFF have both top bits set and would read back as run markers, so they need a run
    // of one. 0xBF is the largest value that can be written as it is.
    const uint8_t pixels[] = {0xC0, 0x05, 0xFF, 0xBF};
    Bytes palette = TestPalette();
    std::string path = dir_.File("runs.pcx");
    SavePcxImage(path.c_str(), pixels, 2, 2, palette.data());

    FileBytes expected;
    expected.Byte(0x0A).Byte(5).Byte(1).Byte(8);
    expected.LittleShort(0).LittleShort(0).LittleShort(1).LittleShort(1);  // xmin ymin xmax ymax
    expected.LittleShort(2).LittleShort(2);                                // resolution
    expected.Repeat(0, 48).Byte(0).Byte(1).LittleShort(2).LittleShort(2);  // planes, line, type
    // These zeros bring the header from 70 to 128 bytes.
    expected.Repeat(0, 58);
    // The four pixels take 6 bytes: C1 C0, 05, C1 FF, BF.
    expected.Data({0xC1, 0xC0, 0x05, 0xC1, 0xFF, 0xBF});
    expected.Byte(0x0C).Data(palette);
    EXPECT_EQ(ReadTextFile(path), expected.bytes);
}

TEST_F(ImagesTest, PcxDecodesRunsRowByRow) {
    // A byte with both top bits set is a run whose length is its low six bits: 0xC4 is 4, 0xFF is
    // 63 and 0xC0 is 0. The run of 0 still uses up its value, so the 7 vanishes, 3 is a plain
    // pixel and C1 C5 gives one pixel of 0xC5.
    struct Case {
        const char* name;
        int xmax, ymax;
        Bytes data;
        Bytes pixels;
    } cases[] = {
        {"a run fills a row", 3, 0, {0xC4, 9}, {9, 9, 9, 9}},
        {"runs end with their row", 1, 1, {0xC2, 1, 0xC2, 2}, {1, 1, 2, 2}},
        {"a run of length 0 produces nothing", 1, 0, {0xC0, 7, 3, 0xC1, 0xC5}, {3, 0xC5}},
        {"the longest run", 62, 0, {0xFF, 4}, Bytes(63, 4)},
        {"bytes per line are not used: rows end when full",
         2,
         1,
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBytes file = PcxHeader(c.xmax, c.ymax);
        file.Data(c.data);
        file.bytes += PcxTrailer().bytes;
        std::string path = Write("runs.pcx", file);
        Picture loaded;
        LoadPcxImage(path.c_str(), &loaded.pixels, &loaded.palette, &loaded.width, &loaded.height);
        EXPECT_EQ(loaded.width, c.xmax + 1);
        EXPECT_EQ(loaded.height, c.ymax + 1);
        ASSERT_NE(loaded.pixels, nullptr);
        EXPECT_EQ(loaded.PixelBytes(c.pixels.size()), c.pixels);
        EXPECT_EQ(loaded.PaletteBytes(), TestPalette());
    }
}

TEST_F(ImagesTest, PcxWithoutPixelsGivesSizeAndPalette) {
    FileBytes file = PcxHeader(639, 479);  // no pixel data at all: it is not read
    file.bytes += PcxTrailer().bytes;
    std::string path = Write("size.pcx", file);
    Picture loaded;
    // With no pixel output the data is not decoded. The file has only 128 + 769 = 897 bytes for a
    // claimed 307,200 pixels and is still accepted.
    LoadPcxImage(path.c_str(), nullptr, &loaded.palette, &loaded.width, &loaded.height);
    EXPECT_EQ(loaded.width, 640);
    EXPECT_EQ(loaded.height, 480);
    ASSERT_NE(loaded.palette, nullptr);
    EXPECT_EQ(loaded.PaletteBytes(), TestPalette());
}

TEST_F(ImagesTest, HostilePcxFilesAreRefused) {
    // Takes the header by value, so each case gets its own file. Without the trailer a file can
    // end in the middle of its pixel data.
    auto with_data = [](FileBytes header, const Bytes& data, bool trailer) {
        header.Data(data);
        if (trailer)
            header.bytes += PcxTrailer().bytes;
        return header;
    };
    // Read as signed, 0xFFFF would be -1 and pass a limit on the width. The two cases with 2000
    // and 1001 data bytes exceed the 897 bytes of a header and trailer, so length alone does not
    // give them away. In the run cases rows are 3 wide: 0xC4 passes the end of row 0, or of row 1
    // once 0xC3 has filled row 0.
    const HostileCase cases[] = {
        {"shorter than its header", FileBytes().Repeat(0x0A, 100), "PCX file %s was malformed"},
        {"wrong manufacturer", with_data(PcxHeader(0, 0, 0x0B), {1}, true), "Bad pcx file %s"},
        {"version 4", with_data(PcxHeader(0, 0, 0x0A, 4), {1}, true), "Bad pcx file %s"},
        {"not run-length coded", with_data(PcxHeader(0, 0, 0x0A, 5, 0), {1}, true),
         "Bad pcx file %s"},
        {"4 bits per pixel", with_data(PcxHeader(0, 0, 0x0A, 5, 1, 4), {1}, true),
         "Bad pcx file %s"},
        {"641 wide", with_data(PcxHeader(640, 0), {1}, true), "Bad pcx file %s"},
        {"481 high", with_data(PcxHeader(0, 480), {1}, true), "Bad pcx file %s"},
        {"xmax read as unsigned", with_data(PcxHeader(0xFFFF, 0), {1}, true), "Bad pcx file %s"},
        {"too short for its palette", with_data(PcxHeader(0, 0), {1}, false),
         "PCX file %s was malformed"},
        {"data ends early", with_data(PcxHeader(639, 479), Bytes(2000, 0x05), false),
         "PCX file %s was malformed"},
        {"run marker is the last byte", with_data(PcxHeader(639, 479), Bytes(1001, 0xC1), false),
         "PCX file %s was malformed"},
        {"run passes the end of a row", with_data(PcxHeader(2, 1), {0xC4, 1, 0xC2, 2}, true),
         "PCX file %s has a run past the end of row 0"},
        {"run passes the end of the last row", with_data(PcxHeader(2, 1), {0xC3, 1, 0xC4, 2}, true),
         "PCX file %s has a run past the end of row 1"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("hostile.pcx", c.file);
        Picture loaded;
        EXPECT_FATAL(LoadPcxImage(path.c_str(), &loaded.pixels, &loaded.palette, &loaded.width,
                                  &loaded.height),
                     WithPath(c.message, path));
    }
}

TEST_F(ImagesTest, ExtensionChoosesTheFormat) {
    Bytes pixels = TestPixels(2, 2);
    Bytes palette = TestPalette();
    // Must exist before the loop saves a file inside it. Its own name ends in a known extension,
    // to show that the directory's dot does not decide the format when the file name has one too.
    std::filesystem::create_directory(dir_.File("dir.lbm"));
    struct Case {
        const char* name;
        // None of these four bytes is zero, so the string built from the literal keeps them all.
        std::string magic;  // the first bytes of the file written
    } cases[] = {
        {"a.LBM", "FORM"},
        {"b.lbm", "FORM"},
        {"c.Pcx", "\x0A\x05\x01\x08"},
        {"dir.lbm/d.pcx", "\x0A\x05\x01\x08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.File(c.name);
        SaveIndexedImage(path.c_str(), pixels.data(), palette.data(), 2, 2);
        EXPECT_EQ(ReadTextFile(path).substr(0, 4), c.magic);
        Picture loaded;
        LoadIndexedImage(path.c_str(), &loaded.pixels, nullptr, nullptr, nullptr);
        ASSERT_NE(loaded.pixels, nullptr);
        EXPECT_EQ(loaded.PixelBytes(pixels.size()), pixels);
    }
    // The extension is what follows the last dot of the whole path.
    for (const char* name : {"e.bmp", "noextension", "f.lbm.gz", "dir.lbm/g"}) {
        SCOPED_TRACE(name);
        std::string path = dir_.File(name);
        Picture loaded;
        // None of these files exists, yet the message is about the extension, so the name is
        // judged before the file is opened.
        EXPECT_FATAL(LoadIndexedImage(path.c_str(), &loaded.pixels, nullptr, nullptr, nullptr),
                     path + " doesn't have a known image extension");
        EXPECT_FATAL(SaveIndexedImage(path.c_str(), pixels.data(), palette.data(), 2, 2),
                     path + " doesn't have a known image extension");
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(ImagesTest, PicturesTooLargeForTheirFormatAreNotSaved) {
    Bytes pixels(4);
    Bytes palette = TestPalette();
    std::string lbm = dir_.File("big.lbm"), pcx = dir_.File("big.pcx");
    // Four pixels are enough here because the size is refused before any pixel is read. The LBM
    // size fields have 16 bits, in which 65536 would become 0.
    EXPECT_FATAL(SaveLbmImage(lbm.c_str(), pixels.data(), 65536, 1, palette.data()),
                 "SaveLbmImage: can't save a 65536 x 1 picture to " + lbm);
    EXPECT_FATAL(SavePcxImage(pcx.c_str(), pixels.data(), 0, 1, palette.data()),
                 "SavePcxImage: can't save a 0 x 1 picture to " + pcx);
    EXPECT_FATAL(SavePcxImage(pcx.c_str(), pixels.data(), 1, 65536, palette.data()),
                 "SavePcxImage: can't save a 1 x 65536 picture to " + pcx);
    // A refused save must not leave an empty or partial file behind.
    EXPECT_FALSE(FileExists(lbm));
    EXPECT_FALSE(FileExists(pcx));
}

// ---- TGA ----

FileBytes TgaHeader(int type, int width, int height, int bits, int id_length = 0,
                    int colour_map = 0) {
    FileBytes header;
    // The header comes to 18 bytes. A nonzero id_length says how many bytes of image ID stand
    // between the header and the pixels, and the caller must append them.
    header.Byte(id_length).Byte(colour_map).Byte(type);
    header.LittleShort(0).LittleShort(0).Byte(0);  // colour map
    header.LittleShort(0).LittleShort(0);          // origin
    header.LittleShort(width).LittleShort(height).Byte(bits).Byte(0);
    return header;
}

// File pixels are blue, green, red (and alpha).
FileBytes Bgr(FileBytes file, uint8_t r, uint8_t g, uint8_t b) {
    // Takes the file by value and returns it extended, so calls nest and the innermost pixel comes
    // first in the file. The arguments are in red, green, blue order and are written in reverse.
    return file.Byte(b).Byte(g).Byte(r);
}

Bytes Rgba(std::initializer_list<std::initializer_list<int>> pixels) {
    Bytes out;
    for (const auto& pixel : pixels) {
        for (int value : pixel)
            out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

TEST_F(ImagesTest, TgaLoadsBottomRowFirst) {
    // Rows A B and then C D in the file load as C D and then A B.
    FileBytes uncompressed = TgaHeader(2, 2, 2, 24);
    // The file holds A = 1 2 3 and B = 4 5 6, then C = 7 8 9 and D = 10 11 12, given as red,
    // green, blue.
    uncompressed = Bgr(Bgr(Bgr(Bgr(uncompressed, 1, 2, 3), 4, 5, 6), 7, 8, 9), 10, 11, 12);
    FileBytes with_alpha = TgaHeader(2, 2, 1, 32, 3);
    // The 3 bytes of the ID match the id_length above. The file bytes 3, 2, 1, 40 must then load
    // as red 1, green 2, blue 3, alpha 40.
    with_alpha.Text("id!").Data({3, 2, 1, 40, 6, 5, 4, 50});
    struct Case {
        const char* name;
        FileBytes file;
        int width, height;
        Bytes pixels;
    } cases[] = {
        {"24 bits get alpha 255", uncompressed, 2, 2,
         Rgba({{7, 8, 9, 255}, {10, 11, 12, 255}, {1, 2, 3, 255}, {4, 5, 6, 255}})},
        {"32 bits keep their alpha, the image ID is skipped", with_alpha, 2, 1,
         Rgba({{1, 2, 3, 40}, {4, 5, 6, 50}})},
        {"empty picture", TgaHeader(2, 0, 0, 24), 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("rows.tga", c.file);
        Picture loaded;
        LoadTgaImage(path.c_str(), &loaded.pixels, &loaded.width, &loaded.height);
        EXPECT_EQ(loaded.width, c.width);
        EXPECT_EQ(loaded.height, c.height);
        ASSERT_NE(loaded.pixels, nullptr);
        EXPECT_EQ(loaded.PixelBytes(c.pixels.size()), c.pixels);
    }
}

TEST_F(ImagesTest, TgaRunLengthPackets) {
    // The low seven bits of a packet byte plus one give the number of pixels. The high bit says
    // whether one pixel follows to be repeated or that many separate pixels: 0x83 repeats 4 times
    // and 0x02 announces 3 pixels.
    FileBytes repeat = TgaHeader(10, 4, 1, 24).Byte(0x83);
    repeat = Bgr(repeat, 1, 2, 3);
    FileBytes raw = TgaHeader(10, 3, 1, 24).Byte(0x02);
    raw = Bgr(Bgr(Bgr(raw, 1, 1, 1), 2, 2, 2), 3, 3, 3);
    // 3 x 2: a raw packet of 4 crosses from the file's first row into its second, then a run
    // of 5 of which only 2 pixels are left; nothing of the file follows it.
    FileBytes crossing = TgaHeader(10, 3, 2, 32).Byte(0x03);
    crossing.Data({1, 1, 1, 11, 2, 2, 2, 12, 3, 3, 3, 13, 4, 4, 4, 14})
        .Byte(0x84)
        .Data({5, 5, 5, 15});
    // A raw packet longer than the picture: its last values are not read.
    FileBytes overlong_raw = TgaHeader(10, 1, 1, 24).Byte(0x7F);
    // 0x7F announces 128 pixels and the file holds one. The picture is full after that one, so
    // this is not a truncated file.
    overlong_raw = Bgr(overlong_raw, 9, 8, 7);
    // In file order the crossing case decodes to 1, 2, 3 and then 4, 5, 5. The second row comes
    // first in the result, as in uncompressed files.
    struct Case {
        const char* name;
        FileBytes file;
        Bytes pixels;
    } cases[] = {
        {"0x83 repeats one pixel four times", repeat,
         Rgba({{1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}})},
        {"0x02 is followed by three pixels", raw,
         Rgba({{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}})},
        {"packets cross rows", crossing,
         Rgba({{4, 4, 4, 14},
               {5, 5, 5, 15},
               {5, 5, 5, 15},
               {1, 1, 1, 11},
               {2, 2, 2, 12},
               {3, 3, 3, 13}})},
        {"decoding stops with the last pixel", overlong_raw, Rgba({{9, 8, 7, 255}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("packets.tga", c.file);
        Picture loaded;
        LoadTgaImage(path.c_str(), &loaded.pixels, nullptr, nullptr);
        ASSERT_NE(loaded.pixels, nullptr);
        EXPECT_EQ(loaded.PixelBytes(c.pixels.size()), c.pixels);
    }
}

TEST_F(ImagesTest, HostileTgaFilesAreRefused) {
    // The types refused below also have 8 bits per pixel, which is not supported either, so the
    // type has to be checked before the depth to give this message.
    const std::string only_types = "LoadTGA: Only type 2 and 10 targa RGB images supported\n";
    const std::string only_bits =
        "Texture_LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n";
    // The 300-wide row gets 128 + 128 pixels from two repeats, and the raw packet then has one of
    // the 44 still needed. An uncompressed 2 x 2 picture needs 12 bytes and has 11. In the huge
    // case each 5 bytes of 0xFF make a run of 128, so 100 bytes give 2560 pixels of a picture that
    // would take 17,179,344,900 bytes, more than 32 bits can count.
    const HostileCase cases[] = {
        {"colour-mapped type", TgaHeader(1, 1, 1, 8).Repeat(0, 10), only_types},
        {"grey type", TgaHeader(3, 1, 1, 8).Repeat(0, 10), only_types},
        {"run-length colour-mapped type", TgaHeader(9, 1, 1, 8).Repeat(0, 10), only_types},
        {"16 bits", TgaHeader(2, 1, 1, 16).Repeat(0, 10), only_bits},
        {"a colour map", TgaHeader(2, 1, 1, 24, 0, 1).Repeat(0, 10), only_bits},
        {"header cut short", FileBytes().Data({0, 0, 2, 0, 0, 0, 0, 0, 0, 0}),
         "TGA file %s was truncated"},
        {"uncompressed data ends early", TgaHeader(2, 2, 2, 24).Repeat(1, 11),
         "TGA file %s was truncated"},
        {"image ID longer than the file", TgaHeader(2, 1, 1, 24, 200).Repeat(1, 3),
         "TGA file %s was truncated"},
        {"raw packet of the last row ends early",
         TgaHeader(10, 300, 1, 24)
             .Byte(0xFF)
             .Data({1, 2, 3})
             .Byte(0xFF)
             .Data({1, 2, 3})
             .Byte(0x7F)
             .Data({1, 2, 3}),
         "TGA file %s was truncated"},
        {"packet header missing", TgaHeader(10, 2, 1, 24).Byte(0x80).Data({1, 2, 3}),
         "TGA file %s was truncated"},
        {"raw packet values end early", TgaHeader(10, 2, 1, 24).Byte(0x01).Data({1, 2, 3, 4, 5}),
         "TGA file %s was truncated"},
        {"huge picture with a tiny file", TgaHeader(10, 65535, 65535, 32).Repeat(0xFF, 100),
         "TGA file %s was truncated"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("hostile.tga", c.file);
        Picture loaded;
        EXPECT_FATAL(LoadTgaImage(path.c_str(), &loaded.pixels, &loaded.width, &loaded.height),
                     WithPath(c.message, path));
    }
    // A file that cannot be opened has its own message, distinct from that of a truncated one.
    std::string missing = dir_.File("missing.tga");
    Picture loaded;
    EXPECT_FATAL(LoadTgaImage(missing.c_str(), &loaded.pixels, nullptr, nullptr),
                 "Couldn't read " + missing);
}

TEST_F(ImagesTest, LittleEndianStreamReads) {
    // The reads below use these bytes up in order: two shorts, one long and a single byte left
    // over.
    std::string path = Write(
        "numbers.bin", FileBytes().Data({0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0x01}));
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadLittleShort(stream), 0x1234);
    // FF FF comes back as -1 and not 65535, so the short is read as signed.
    EXPECT_EQ(ReadLittleShort(stream), -1);
    EXPECT_EQ(ReadLittleLong(stream), 0x12345678);
    // Only one byte is left, and half a short is a fatal error instead of a value.
    EXPECT_FATAL(ReadLittleShort(stream), "File read failure");
    std::fclose(stream);
}

}  // namespace
