// The compiled map file: its records with their exact byte layout, the global lump tables with
// their counts and capacities, loading, saving, the byte-order pass, and the run-length coding
// of visibility rows.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mapfile/entities.h"

constexpr char BSP_MAGIC[4] = {'Z', 'M', 'A', 'P'};
constexpr int BSP_VERSION = 38;

// Lump numbers: the order of the lump directory in the header.
constexpr int LUMP_ENTDATA = 0;
constexpr int LUMP_PLANES = 1;
constexpr int LUMP_VERTEXES = 2;
constexpr int LUMP_VISDATA = 3;
constexpr int LUMP_NODES = 4;
constexpr int LUMP_TEXINFO = 5;
constexpr int LUMP_FACES = 6;
constexpr int LUMP_LIGHTDATA = 7;
constexpr int LUMP_LEAFS = 8;
constexpr int LUMP_LEAFFACES = 9;
constexpr int LUMP_LEAFBRUSHES = 10;
constexpr int LUMP_EDGES = 11;
constexpr int LUMP_SURFEDGES = 12;
constexpr int LUMP_MODELS = 13;
constexpr int LUMP_BRUSHES = 14;
constexpr int LUMP_BRUSHSIDES = 15;
constexpr int LUMP_OPAQUE_BLOCK = 16;
constexpr int LUMP_AREAS = 17;
constexpr int LUMP_AREAPORTALS = 18;
constexpr int HEADER_LUMPS = 19;

// Table capacities. Most follow from 16-bit indices in the records that refer to the table, the
// rest from the fixed tables of the programs that read compiled maps.
constexpr int MAX_MAP_MODELS = 1024;        // one per brush entity; readers keep a fixed table
constexpr int MAX_MAP_BRUSHES = 8192;       // readers keep a fixed table of collision brushes
constexpr int MAX_MAP_ENTDATA = 262144;     // bytes of entity text
constexpr int MAX_MAP_PLANES = 65536;       // brush sides and faces store plane numbers in 16 bits
constexpr int MAX_MAP_NODES = 65536;        // readers keep node numbers in 16-bit tables
constexpr int MAX_MAP_BRUSHSIDES = 65536;   // readers keep a fixed table of brush sides
constexpr int MAX_MAP_LEAFS = 65536;        // leaf numbers are 16-bit in the readers' tables
constexpr int MAX_MAP_VERTS = 65536;        // edges store vertex indices in 16 bits
constexpr int MAX_MAP_FACES = 65536;        // leaffaces store face indices in 16 bits
constexpr int MAX_MAP_LEAFFACES = 65536;    // leaves store their first leafface in 16 bits
constexpr int MAX_MAP_LEAFBRUSHES = 65536;  // leaves store their first leafbrush in 16 bits
constexpr int MAX_MAP_TEXINFO = 8192;       // faces store texinfo numbers in signed 16 bits
constexpr int MAX_MAP_EDGES = 128000;       // readers keep a fixed edge table
constexpr int MAX_MAP_SURFEDGES = 256000;   // about two references per edge
constexpr int MAX_MAP_AREAS = 256;          // area numbers fit in one byte of the readers' masks
constexpr int MAX_MAP_AREAPORTALS = 1024;   // readers keep one open/closed state per portal
constexpr int MAX_MAP_LIGHTDATA = 2097152;  // bytes, carried from load to save untouched
constexpr int MAX_MAP_VISDATA = 1048576;    // bytes, carried from load to save untouched
constexpr int OPAQUE_BLOCK_SIZE = 256;      // lump 16: always exactly this many bytes

constexpr int TEXTURE_NAME_SIZE = 32;  // bytes of DiskTexinfo::texture_name

// Visibility rows have one bit per cluster; clusters never outnumber leaves.
constexpr int MAX_VIS_ROW = (MAX_MAP_LEAFS + 7) / 8;
// Bytes that CompressVisRow may write for a row of MAX_VIS_ROW bytes (a lone zero takes two).
constexpr int MAX_COMPRESSED_VIS_ROW = (3 * MAX_VIS_ROW + 1) / 2;

struct DiskLump {
    int32_t offset;  // from the start of the file
    int32_t length;  // bytes of data, without padding
};

struct DiskHeader {
    char magic[4];  // BSP_MAGIC
    int32_t version;
    DiskLump lumps[HEADER_LUMPS];
};

struct DiskModel {
    float mins[3];
    float maxs[3];
    float spare_vector[3];  // written as 0, never read
    int32_t head_node;      // root node, or -1 - leaf when the root is a leaf
    int32_t first_face;
    int32_t face_count;
};

struct DiskPlane {
    float normal[3];
    float dist;
    int32_t type;  // plane type code of the plane table
};

struct DiskVertex {
    float point[3];
};

struct DiskNode {
    int32_t planenum;     // always even
    int32_t children[2];  // >= 0: node index; v < 0: leaf -1 - v
    int16_t mins[3];      // whole units, truncated toward zero
    int16_t maxs[3];
    uint16_t first_face;
    uint16_t face_count;
};

struct DiskTexinfo {
    float texture_axes[2][4];  // per texture coordinate: x, y, z of the axis, then the offset
    int32_t surface_flags;
    int32_t surface_value;
    char texture_name[TEXTURE_NAME_SIZE];  // zero-terminated unless all 32 bytes are used
    int32_t next_texinfo;                  // next animation frame, or -1
};

struct DiskFace {
    uint16_t planenum;  // even plane number of the face's plane pair
    int16_t side;       // the face lies on planenum + side
    int32_t first_edge;
    int16_t edge_count;
    int16_t texinfo;
    uint8_t light_styles[4];
    int32_t light_offset;
};

struct DiskLeaf {
    int32_t contents;
    int16_t cluster;  // -1 for a solid leaf
    int16_t area;
    int16_t mins[3];  // truncated toward zero
    int16_t maxs[3];
    uint16_t first_leaf_face;
    uint16_t leaf_face_count;
    uint16_t first_leaf_brush;
    uint16_t leaf_brush_count;
};

struct DiskEdge {
    uint16_t vertices[2];  // start and end vertex
};

struct DiskBrush {
    int32_t first_side;
    int32_t side_count;
    int32_t contents;
};

struct DiskBrushSide {
    uint16_t planenum;  // any plane number, odd or even
    int16_t texinfo;    // -1 for none
};

struct DiskArea {
    int32_t area_portal_count;
    int32_t first_area_portal;
};

struct DiskAreaPortal {
    int32_t portal_number;
    int32_t other_area;
};

// The start of the visdata lump: the cluster count, then cluster_count pairs of int32 row
// offsets, then the compressed rows.
struct DiskVis {
    int32_t cluster_count;
};

static_assert(sizeof(DiskLump) == 8);
static_assert(sizeof(DiskHeader) == 160);
static_assert(sizeof(DiskModel) == 48);
static_assert(sizeof(DiskPlane) == 20);
static_assert(sizeof(DiskVertex) == 12);
static_assert(sizeof(DiskNode) == 28);
static_assert(sizeof(DiskTexinfo) == 76);
static_assert(sizeof(DiskFace) == 20);
static_assert(sizeof(DiskLeaf) == 28);
static_assert(sizeof(DiskEdge) == 4);
static_assert(sizeof(DiskBrush) == 12);
static_assert(sizeof(DiskBrushSide) == 4);
static_assert(sizeof(DiskArea) == 8);
static_assert(sizeof(DiskAreaPortal) == 8);

// A compiled map in memory: the lump tables, each of its full capacity, with their counts, and
// the entities as parsed from (or to be written into) the entity text. zonebsp fills one, zonevis
// and zoneinfo load one; the process-wide instance `compiled_map` is the one the commands use.
struct CompiledMap {
    DiskModel models[MAX_MAP_MODELS];
    int nummodels;
    DiskPlane diskplanes[MAX_MAP_PLANES];
    int numdiskplanes;
    DiskVertex vertexes[MAX_MAP_VERTS];
    int numvertexes;
    DiskNode nodes[MAX_MAP_NODES];
    int numnodes;
    DiskTexinfo texinfo[MAX_MAP_TEXINFO];
    int numtexinfo;
    DiskFace faces[MAX_MAP_FACES];
    int numfaces;
    DiskLeaf leafs[MAX_MAP_LEAFS];
    int numleafs;
    uint16_t leaffaces[MAX_MAP_LEAFFACES];
    int numleaffaces;
    uint16_t leafbrushes[MAX_MAP_LEAFBRUSHES];
    int numleafbrushes;
    DiskEdge edges[MAX_MAP_EDGES];
    int numedges;
    int32_t surfedges[MAX_MAP_SURFEDGES];
    int numsurfedges;
    DiskBrush brushes[MAX_MAP_BRUSHES];
    int numbrushes;
    DiskBrushSide brushsides[MAX_MAP_BRUSHSIDES];
    int numbrushsides;
    DiskArea areas[MAX_MAP_AREAS];
    int numareas;
    DiskAreaPortal areaportals[MAX_MAP_AREAPORTALS];
    int numareaportals;
    uint8_t visdata[MAX_MAP_VISDATA];  // starts with the DiskVis header
    int visdata_size;
    uint8_t lightdata[MAX_MAP_LIGHTDATA];
    int lightdata_size;
    char entdata[MAX_MAP_ENTDATA];
    int entdata_size;
    uint8_t opaque_block[OPAQUE_BLOCK_SIZE];
    // The entity text in parsed form: filled by the map loader or from the entdata lump.
    Entity entities[MAX_MAP_ENTITIES];
    int32_t num_entities;
};

// The instance the commands load, fill and save, and hand to the stages.
extern CompiledMap compiled_map;

// Every count of map to 0 and every table to zero bytes.
void ResetBspTables(CompiledMap& map);

// Reads the whole file into the tables of map and runs the byte-order pass toward host order;
// returns the texture names the pass lower-cased. A file that is shorter than its header, or whose
// lumps lie outside the file, hold a partial record or more records than their table holds, is
// refused before any table changes.
int LoadBSPFile(const char* path, CompiledMap& map);

// Reads only the header and the texinfo lump (a partial last record is ignored), then runs the
// byte-order pass over all tables; returns the texture names the pass lower-cased.
int LoadBSPFileTexinfo(const char* path, CompiledMap& map);

// Runs the byte-order pass over map toward file order and writes the header and all lumps through
// atomic output: the file appears only when completely written. Returns the texture names the pass
// lower-cased.
int SaveBSPFile(CompiledMap& map, const char* path);

// The loaded bytes of a whole file, as LoadBSPFile holds them while copying lumps.
struct LoadedBspFile {
    const char* path;
    const uint8_t* data;
    int length;
    DiskHeader header;  // host order
};

// The cluster count of the DiskVis header at the start of map's visdata, limited to
// 0 .. MAX_MAP_LEAFS.
int VisClusterCount(const CompiledMap& map);
// (VisClusterCount(map) + 7) / 8: the bytes of one uncompressed visibility row.
int VisRowLength(const CompiledMap& map);

// Run-length codes one row of row_length bytes (VisRowLength of the map it belongs to); returns
// the bytes written to output (at most MAX_COMPRESSED_VIS_ROW).
int CompressVisRow(const uint8_t* row, int row_length, uint8_t* output);

// Expands one compressed row into exactly row_length bytes of output; a run passing the row's end
// is cut there. Fatal "DecompressVis: 0 repeat" for a zero run length.
void DecompressVis(const uint8_t* input, int row_length, uint8_t* output);
