// Whole compiles for the driver and command tests: a clean start for every module a compile
// touches, map sources of rooms built from boxes, and an in-process compile of such a text.
#pragma once

#include <string>
#include <vector>

#include "driver/compile.h"
#include "support/map_fixtures.h"

// Returns every table, counter and setting a compile touches to its start state, with one
// worker thread.
void ResetWholeCompile();

// A point entity line set: classname and origin.
std::string PointEntityText(const std::string& classname, IntPoint origin,
                            const std::string& extra_pairs = "");

// A sealed map whose open space spans x and y from -2900 to 2900 (36 blocks), with a pillar in
// every block and a player start, so that every block has work and planes of its own.
std::string ManyBlocksMapText();

// Writes the text as dir/name.map, loads it, gives the entities their keys and compiles every
// model; source_name is dir/name. Returns what the compile printed; outcome, when given, gets
// how the compile ended. A fatal error (with a throwing handler) ends the capture first.
std::string CompileMapText(const std::string& dir, const std::string& name, const std::string& text,
                           CompileOutcome* outcome = nullptr);

// The bytes of a file, empty when it does not exist.
std::string ReadFileBytes(const std::string& path);
