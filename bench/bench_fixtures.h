// What the benchmarks share: a scratch folder for map sources and outputs, the compile's console
// output kept out of the benchmark report, and the compile stages run the way the driver runs
// them, so that one stage can be timed on the state the stages before it leave.
#pragma once

#include <cstdint>
#include <string>

struct Tree;

// The folder every benchmark writes into, made on first use and removed at exit.
const std::string& ScratchFolder();

// Path of the generated map of about that many brushes, written on first use. brushes_written
// receives the brush count the generator wrote.
std::string GeneratedMapFile(int target_brushes, int* brushes_written = nullptr);
// Path of the dense room of that many boxes (seed DENSE_ROOM_SEED), written on first use.
constexpr uint64_t DENSE_ROOM_SEED = 17;
std::string DenseRoomMapFile(int boxes, int* brushes_written = nullptr);

// Sends standard output to a log file in the scratch folder while it lives (the compile prints
// progress, file names and warnings). A fatal error shows the log's end on standard error.
class QuietOutput {
public:
    QuietOutput();
    ~QuietOutput();
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int saved_stdout_;
};

// The loading the zonebsp command does, on state reset before: source_name from the path, the
// map loaded, model numbers and light styles given. threads becomes thread_count.
void LoadMapSource(const std::string& path, int threads);
// LoadMapSource and CompileAllModels; the outputs go beside the map. Returns false when the
// world leaked (a generated map never should).
bool CompileMapSource(const std::string& path, int threads);

// The same, each after ResetAllState.
void LoadMap(const std::string& path, int threads);
bool CompileMap(const std::string& path, int threads);

// On a loaded map: opens the compiled map and the world model and builds every block and the
// block tree on the calling thread, as one world pass does up to portalization. The block
// range is fitted and the tree bounds set as the driver sets them.
Tree* BuildWorldBlocks();

// The rest of a one-pass world build on the tree of BuildWorldBlocks: portals, flood and fill,
// visible sides, areas, faces, T-junctions, pruning and WriteBSP, leaving the tree for the
// portal file. Returns false when the world leaked.
bool FinishWorldForPortalFile(Tree* tree);
