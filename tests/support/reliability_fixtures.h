// Map sources and file checks for the reliability tests: maps that compile, leak or stop late in
// the compile, generated inputs that reach the table limits, and what a folder holds.
#pragma once

#include <map>
#include <string>

// A sealed room 512 x 256 x 128 with a player start; extra entities follow it. With a pillar
// the room compiles to other files (another portal file, another trace).
std::string SealedRoomMap(const std::string& extra_entities = "", bool pillar = false);
// The same room without its +x wall, so the player start reaches the void.
std::string LeakingRoomMap(const std::string& extra_entities = "", bool pillar = false);

// A point entity whose pairs make the entity text of a compiled map longer than its lump holds:
// the compile stops at its very end ("Entity text too long").
std::string OverlongEntityText();
// A brush entity reaching x = 4096, where the vertex hash ends: the compile stops in the middle
// of the entity's model ("HashVec: point outside valid range"), after the world is done.
std::string EntityAtTheVertexHashLimit();

// Every file of the folder (not recursive) with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder);
