// The extent of the world a compiled map holds, and the block grid the world is built in.
#pragma once

// A compiled map holds coordinates within ±MAX_WORLD_COORD on every axis only: the programs that
// read it assume that range. So a brush reaching past it is reported, a tree piece past it is
// dropped as bogus, a submodel is built in the box it spans, and the world's block grid and the
// vertex hash of the T-junction pass cover it.
constexpr float MAX_WORLD_COORD = 4096.0f;

// Side of a block of the world grid in world units; the world may use blocks LOWEST_BLOCK to
// HIGHEST_BLOCK on x and y, which span exactly ±MAX_WORLD_COORD.
constexpr int BLOCK_SIZE = 1024;
constexpr int LOWEST_BLOCK = -4;
constexpr int HIGHEST_BLOCK = 3;
static_assert(LOWEST_BLOCK * BLOCK_SIZE == -MAX_WORLD_COORD);
static_assert((HIGHEST_BLOCK + 1) * BLOCK_SIZE == MAX_WORLD_COORD);
