// Loaded map sources as text, and loads of one file in the ways a test compares: through
// LoadMapFile at a thread count, or read in text order with every brush cut as it is read.
#pragma once

#include <string>

#include "common/mathlib.h"

// Everything a load leaves in the map source and the tables it fills (entities with their pairs,
// brushes, sides with their windings, planes, texinfo records), but the world's bounds. Floats
// print in hexadecimal, so that a change of one bit (or of the sign of a zero) shows.
std::string DumpMapSource();

struct SourceLoad {
    std::string printed;  // standard output of the load
    std::string source;   // DumpMapSource
    Vec3 world_mins;
    Vec3 world_maxs;
};

// A fresh load of the file by LoadMapFile with threads worker threads (-1: undecided); texture
// files are looked for under game_dir.
SourceLoad LoadSourceWith(const std::string& path, int threads, const std::string& game_dir);
// The same reading by the parser alone, in text order on this thread: nothing read ahead, every
// brush cut as it is read, no load report, world bounds unset.
SourceLoad LoadSourceInTextOrder(const std::string& path, const std::string& game_dir);
