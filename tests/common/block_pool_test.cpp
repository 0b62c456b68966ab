// The block pools: blocks of every size are whole and apart, a freed block is used again, and
// what one thread frees or leaves at its end serves the others instead of new memory.
#include "common/block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Block {
    unsigned char* bytes;
    size_t size;
    unsigned char fill;
};

Block AllocateFilled(size_t size, unsigned char fill) {
    auto* bytes = static_cast<unsigned char*>(PoolAllocate(size, "a test"));
    std::memset(bytes, fill, size);
    return {bytes, size, fill};
}

// True when no other block has written into the block.
bool Intact(const Block& block) {
    for (size_t i = 0; i < block.size; i++) {
        if (block.bytes[i] != block.fill) {
            return false;
        }
    }
    return true;
}

std::vector<void*> AllocateMany(int count, size_t size) {
    std::vector<void*> blocks;
    for (int i = 0; i < count; i++) {
        blocks.push_back(PoolAllocate(size, "a test"));
    }
    return blocks;
}

void FreeAll(std::vector<void*>& blocks) {
    for (void* block : blocks) {
        PoolFree(block);
    }
    blocks.clear();
}

// Enough blocks for many batches and several slabs.
constexpr int MANY_BLOCKS = 40000;
constexpr size_t MANY_BLOCKS_SIZE = 96;
constexpr size_t MANY_BLOCKS_BYTES = MANY_BLOCKS * MANY_BLOCKS_SIZE;

TEST(BlockPoolTest, BlocksOfEverySizeAreAlignedWholeAndApart) {
    // Around the granule, the largest pooled size (1016 and the 8-byte header) and past it
    // (malloc).
    const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 60, 100, 820, 1015, 1016, 1017, 4096, 24};
    std::vector<Block> blocks;
    unsigned char fill = 1;
    for (int round = 0; round < 50; round++) {
        for (size_t size : sizes) {
            blocks.push_back(AllocateFilled(size, fill++));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back().bytes) % 8, 0u) << size;
        }
    }
    for (const Block& block : blocks) {
        EXPECT_TRUE(Intact(block)) << block.size;
        PoolFree(block.bytes);
    }
}

TEST(BlockPoolTest, AFreedBlockServesTheNextRequestOfItsSizeClass) {
    if (!BLOCK_POOL_RECYCLES) {
        GTEST_SKIP() << "every block is its own malloc block under the sanitizer";
    }
    void* block = PoolAllocate(20, "a test");
    PoolFree(block);
    void* again = PoolAllocate(24, "a test");  // 17 to 24 bytes share a class
    EXPECT_EQ(again, block);
    void* other_class = PoolAllocate(32, "a test");
    EXPECT_NE(other_class, block);
    PoolFree(again);
    PoolFree(other_class);
}

TEST(BlockPoolTest, WhatAnEndedThreadHeldServesTheNextThread) {
    if (!BLOCK_POOL_RECYCLES) {
        GTEST_SKIP() << "every block is its own malloc block under the sanitizer";
    }
    std::thread first([] {
        std::vector<void*> blocks = AllocateMany(MANY_BLOCKS, MANY_BLOCKS_SIZE);
        FreeAll(blocks);
    });
    first.join();
    size_t reserved = BlockPoolReservedBytes();
    std::thread second([] {
        std::vector<void*> blocks = AllocateMany(MANY_BLOCKS, MANY_BLOCKS_SIZE);
        FreeAll(blocks);
    });
    second.join();
    EXPECT_EQ(BlockPoolReservedBytes(), reserved);
}

TEST(BlockPoolTest, WhatAThreadHandsOverServesAnotherWhileItLivesOn) {
    if (!BLOCK_POOL_RECYCLES) {
        GTEST_SKIP() << "every block is its own malloc block under the sanitizer";
    }
    // A worker kept between runs hands its blocks over and waits; the next thread uses them.
    std::promise<void> handed_over;
    std::promise<void> may_end;
    std::thread kept([&] {
        std::vector<void*> blocks = AllocateMany(MANY_BLOCKS, MANY_BLOCKS_SIZE);
        FreeAll(blocks);
        HandOverThreadBlocks();
        handed_over.set_value();
        may_end.get_future().wait();
    });
    handed_over.get_future().wait();
    size_t reserved = BlockPoolReservedBytes();
    std::thread other([] {
        std::vector<void*> blocks = AllocateMany(MANY_BLOCKS, MANY_BLOCKS_SIZE);
        FreeAll(blocks);
    });
    other.join();
    EXPECT_EQ(BlockPoolReservedBytes(), reserved);
    may_end.set_value();
    kept.join();
}

TEST(BlockPoolTest, BlocksThatAThreadFreesForAnotherServeLaterThreads) {
    if (!BLOCK_POOL_RECYCLES) {
        GTEST_SKIP() << "every block is its own malloc block under the sanitizer";
    }
    // Made on workers, freed on this thread, as the trees of the parallel stages are.
    std::vector<void*> blocks;
    std::thread maker([&blocks] { blocks = AllocateMany(MANY_BLOCKS, MANY_BLOCKS_SIZE); });
    maker.join();
    FreeAll(blocks);
    size_t reserved = BlockPoolReservedBytes();
    std::thread next([] {
        std::vector<void*> again = AllocateMany(MANY_BLOCKS, MANY_BLOCKS_SIZE);
        FreeAll(again);
    });
    next.join();
    // This thread keeps a batch or two; the rest must come back, not from new memory.
    EXPECT_LT(BlockPoolReservedBytes() - reserved, MANY_BLOCKS_BYTES / 10);
}

// Each thread keeps a changing set of blocks of mixed sizes filled with its own bytes, freeing
// some of another thread's blocks too; a block handed out twice would show as overwritten.
TEST(BlockPoolTest, ThreadsAllocatingAndFreeingAtOnceNeverShareABlock) {
    constexpr int THREADS = 8;
    constexpr int STEPS = 20000;
    std::vector<std::vector<Block>> kept(THREADS);
    std::vector<int> all_intact(THREADS, 1);  // not vector<bool>: one thread writes each
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t, &kept, &all_intact] {
            std::mt19937 random(static_cast<uint32_t>(t + 1));
            std::vector<Block>& mine = kept[t];
            for (int step = 0; step < STEPS; step++) {
                if (mine.size() > 500 || (!mine.empty() && random() % 3 == 0)) {
                    size_t index = random() % mine.size();
                    all_intact[t] = all_intact[t] && Intact(mine[index]);
                    PoolFree(mine[index].bytes);
                    mine[index] = mine.back();
                    mine.pop_back();
                    continue;
                }
                size_t size = 1 + random() % 400;
                mine.push_back(AllocateFilled(size, static_cast<unsigned char>(t + 1)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // What is left is freed on one thread, across the others' pools.
    for (int t = 0; t < THREADS; t++) {
        EXPECT_TRUE(all_intact[t]) << t;
        for (const Block& block : kept[t]) {
            EXPECT_TRUE(Intact(block)) << t;
            PoolFree(block.bytes);
        }
    }
}

}  // namespace
