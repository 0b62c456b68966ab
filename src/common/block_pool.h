// Small memory blocks for records made and dropped by the million (windings first), from pools
// of the thread that asks, so the hot paths neither take a lock nor call malloc.
#pragma once

#include <cstddef>

// Largest block the pools serve, its 8-byte header included; a larger one comes from malloc.
constexpr size_t MAX_POOLED_BLOCK_BYTES = 1024;

#if defined(__SANITIZE_ADDRESS__)
#define ZONE_BLOCK_POOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZONE_BLOCK_POOL_SANITIZED 1
#endif
#endif

// Under AddressSanitizer every block is its own malloc block, freed at once: the sanitizer then
// still finds a use after free, an overrun into the next block and a block never freed. Otherwise
// a freed block is kept for the next request of its size.
#ifdef ZONE_BLOCK_POOL_SANITIZED
constexpr bool BLOCK_POOL_RECYCLES = false;
#else
constexpr bool BLOCK_POOL_RECYCLES = true;
#endif

// A block of bytes, aligned for any record of 8-byte alignment; fatal
// "Out of memory: %zu bytes for %s" when the memory runs out. Any thread may call it, and any
// thread may free the block.
//
// A block freed by PoolFree waits in the freeing thread's pool for the next request of its size
// class; a thread's surplus, and what a thread holds when it ends, goes to a shared reserve that
// every thread draws from, in batches, under a lock. The memory of the pools is never returned
// to the system: it is reused until the process ends.
void* PoolAllocate(size_t bytes, const char* purpose);
// Gives back a block of PoolAllocate (the block knows its size). Null is ignored.
void PoolFree(void* block);

// Gives the calling thread's pooled blocks to the shared reserve, as the end of the thread does;
// a worker kept for the next run calls it when a run ends.
void HandOverThreadBlocks();

// Bytes taken from the system for the pools so far (0 under AddressSanitizer), for reports and
// tests.
size_t BlockPoolReservedBytes();
