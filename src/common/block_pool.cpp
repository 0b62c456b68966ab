// Per-thread pools of small blocks by size class, with a shared reserve between threads.
#include "common/block_pool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/errors.h"
#include "common/memory.h"

namespace {

// Sizes are rounded up to whole granules: every block stays 8-byte aligned and a size class
// spans one granule of sizes.
constexpr size_t POOL_GRANULE_BYTES = 8;
constexpr int POOL_CLASS_COUNT = static_cast<int>(MAX_POOLED_BLOCK_BYTES / POOL_GRANULE_BYTES);
// What a thread takes from the system at once: large, so that malloc's lock and the kernel are
// seldom asked; small beside a compile's memory, since a thread's slab is partly unused.
constexpr size_t POOL_SLAB_BYTES = 256 * 1024;
// Bytes moved at once between a thread and the reserve: enough that the reserve's lock is taken
// once per hundreds of blocks of a common size, little enough that an idle thread hoards little.
constexpr size_t POOL_BATCH_BYTES = 16 * 1024;
constexpr int32_t MIN_POOL_BATCH_BLOCKS = 8;
// A slab rest below this is cut into free blocks when its thread ends, not handed on.
constexpr size_t MIN_SLAB_REST_BYTES = 4 * 1024;

static_assert(MAX_POOLED_BLOCK_BYTES % POOL_GRANULE_BYTES == 0);
static_assert(POOL_SLAB_BYTES % POOL_GRANULE_BYTES == 0);

struct FreeBlock {
    FreeBlock* next;
};

// A chain of free blocks of one class; tail makes joining two chains cheap.
struct BlockList {
    FreeBlock* head;
    FreeBlock* tail;
    int32_t count;
};

// The unused end of a slab.
struct SlabRest {
    char* next;
    char* end;
};

// One thread's pool. Zero-initialised and trivially destructible, so that it costs no guard on
// the hot path and stays usable while the thread ends; PoolHandover empties it at the end.
struct ThreadPool {
    BlockList active[POOL_CLASS_COUNT];  // handed out first
    // One full batch held back, so that a thread working at a batch boundary does not trade
    // with the reserve on every call.
    BlockList spare[POOL_CLASS_COUNT];
    SlabRest slab;    // where new blocks are cut from
    bool hands_over;  // the thread's end will hand the pool to the reserve
};

thread_local ThreadPool pool;

// What ended threads left and what threads gave up, for any thread to take.
struct Reserve {
    std::mutex lock;
    std::vector<BlockList> batches[POOL_CLASS_COUNT];
    // The size of each batches vector, readable without the lock: a thread whose pool is empty
    // looks here first, so that cutting new blocks takes no lock.
    std::atomic<int32_t> batch_counts[POOL_CLASS_COUNT];
    std::vector<SlabRest> slab_rests;
    // Every slab, so that the memory stays reachable (a leak checker would report it otherwise).
    std::vector<void*> slabs;
    size_t reserved_bytes = 0;
};

// Never destroyed: a thread may still free blocks while the process ends.
Reserve& SharedReserve() {
    static Reserve* reserve = new Reserve();
    return *reserve;
}

int SizeClass(size_t bytes) {
    assert(bytes >= 1 && bytes <= MAX_POOLED_BLOCK_BYTES);
    return static_cast<int>((bytes + POOL_GRANULE_BYTES - 1) / POOL_GRANULE_BYTES) - 1;
}

size_t ClassBytes(int size_class) {
    return static_cast<size_t>(size_class + 1) * POOL_GRANULE_BYTES;
}

int32_t BatchBlocks(int size_class) {
    auto blocks = static_cast<int32_t>(POOL_BATCH_BYTES / ClassBytes(size_class));
    return std::max(blocks, MIN_POOL_BATCH_BLOCKS);
}

void PushBlock(BlockList& list, FreeBlock* block) {
    block->next = list.head;
    if (!list.head) {
        list.tail = block;
    }
    list.head = block;
    list.count++;
}

// The next block is fetched into the cache at once: a freed block is often long out of it, and
// the next pop would otherwise wait for it.
FreeBlock* PopBlock(BlockList& list) {
    FreeBlock* block = list.head;
    list.head = block->next;
    if (!list.head) {
        list.tail = nullptr;
    } else {
        __builtin_prefetch(list.head, 1);
    }
    list.count--;
    return block;
}

// Appends the blocks of from to to; from becomes empty.
void JoinLists(BlockList& to, BlockList& from) {
    if (!from.head) {
        return;
    }
    if (to.tail) {
        to.tail->next = from.head;
    } else {
        to.head = from.head;
    }
    to.tail = from.tail;
    to.count += from.count;
    from = BlockList{};
}

// Caller holds the reserve's lock. A short list tops up the last batch of its class when both
// fit in one batch, so that the ends of many threads do not leave crumbs.
void GiveBatchLocked(Reserve& reserve, int size_class, BlockList& list) {
    if (!list.head) {
        return;
    }
    std::vector<BlockList>& batches = reserve.batches[size_class];
    if (!batches.empty() && batches.back().count + list.count <= BatchBlocks(size_class)) {
        JoinLists(batches.back(), list);
        return;
    }
    batches.push_back(list);
    list = BlockList{};
    reserve.batch_counts[size_class].store(static_cast<int32_t>(batches.size()),
                                           std::memory_order_relaxed);
}

void GiveBatch(int size_class, BlockList& list) {
    Reserve& reserve = SharedReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    GiveBatchLocked(reserve, size_class, list);
}

// Moves a batch of the reserve into list (empty); false when the reserve has none.
bool TakeBatch(int size_class, BlockList& list) {
    Reserve& reserve = SharedReserve();
    // A batch given at this moment may be missed; the next empty pool finds it.
    if (reserve.batch_counts[size_class].load(std::memory_order_relaxed) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(reserve.lock);
    std::vector<BlockList>& batches = reserve.batches[size_class];
    if (batches.empty()) {
        return false;
    }
    list = batches.back();
    batches.pop_back();
    reserve.batch_counts[size_class].store(static_cast<int32_t>(batches.size()),
                                           std::memory_order_relaxed);
    return true;
}

// Turns the rest of the thread's slab into free blocks of the sizes that fit, so that no part
// of a slab is lost when a new one is started.
void KeepSlabRest(ThreadPool& thread_pool) {
    SlabRest& slab = thread_pool.slab;
    while (static_cast<size_t>(slab.end - slab.next) >= POOL_GRANULE_BYTES) {
        size_t bytes = std::min(static_cast<size_t>(slab.end - slab.next), MAX_POOLED_BLOCK_BYTES);
        PushBlock(thread_pool.active[SizeClass(bytes)], reinterpret_cast<FreeBlock*>(slab.next));
        slab.next += bytes;
    }
    slab = SlabRest{};
}

void HandOverThreadPool() {
    ThreadPool& thread_pool = pool;
    auto rest = static_cast<size_t>(thread_pool.slab.end - thread_pool.slab.next);
    bool pass_rest_on = rest >= MIN_SLAB_REST_BYTES;
    if (!pass_rest_on) {
        KeepSlabRest(thread_pool);
    }
    Reserve& reserve = SharedReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    if (pass_rest_on) {
        reserve.slab_rests.push_back(thread_pool.slab);
        thread_pool.slab = SlabRest{};
    }
    for (int size_class = 0; size_class < POOL_CLASS_COUNT; size_class++) {
        GiveBatchLocked(reserve, size_class, thread_pool.active[size_class]);
        GiveBatchLocked(reserve, size_class, thread_pool.spare[size_class]);
    }
}

// Its destruction at the end of a thread hands the thread's pool to the reserve.
struct PoolHandover {
    PoolHandover() = default;
    PoolHandover(const PoolHandover&) = delete;
    PoolHandover& operator=(const PoolHandover&) = delete;
    ~PoolHandover() { HandOverThreadPool(); }
};

void EnsureHandover() {
    if (pool.hands_over) {
        return;
    }
    pool.hands_over = true;
    thread_local PoolHandover handover;
    (void)handover;
}

// A slab rest that an ended thread left, or a new slab.
void RefillSlab(ThreadPool& thread_pool, const char* purpose) {
    KeepSlabRest(thread_pool);
    Reserve& reserve = SharedReserve();
    {
        std::lock_guard<std::mutex> guard(reserve.lock);
        if (!reserve.slab_rests.empty()) {
            thread_pool.slab = reserve.slab_rests.back();
            reserve.slab_rests.pop_back();
            return;
        }
    }
    char* slab = static_cast<char*>(AllocateOrFail(POOL_SLAB_BYTES, purpose));
    {
        std::lock_guard<std::mutex> guard(reserve.lock);
        reserve.slabs.push_back(slab);
        reserve.reserved_bytes += POOL_SLAB_BYTES;
    }
    thread_pool.slab = SlabRest{slab, slab + POOL_SLAB_BYTES};
}

void* CutBlock(ThreadPool& thread_pool, int size_class, const char* purpose) {
    size_t bytes = ClassBytes(size_class);
    if (static_cast<size_t>(thread_pool.slab.end - thread_pool.slab.next) < bytes) {
        RefillSlab(thread_pool, purpose);
    }
    void* block = thread_pool.slab.next;
    thread_pool.slab.next += bytes;
    return block;
}

// The thread's active list of the class is empty.
void* AllocateSlowly(int size_class, const char* purpose) {
    EnsureHandover();
    ThreadPool& thread_pool = pool;
    BlockList& active = thread_pool.active[size_class];
    BlockList& spare = thread_pool.spare[size_class];
    if (spare.head) {
        active = spare;
        spare = BlockList{};
        return PopBlock(active);
    }
    if (TakeBatch(size_class, active)) {
        return PopBlock(active);
    }
    return CutBlock(thread_pool, size_class, purpose);
}

// The thread's active list of the class holds a full batch: it becomes the spare, and an older
// spare goes to the reserve.
void RetireBatch(int size_class) {
    ThreadPool& thread_pool = pool;
    BlockList& spare = thread_pool.spare[size_class];
    if (spare.head) {
        GiveBatch(size_class, spare);
    }
    spare = thread_pool.active[size_class];
    thread_pool.active[size_class] = BlockList{};
}

// Every block starts with its size class, so that PoolFree needs no size; eight bytes keep the
// caller's part 8-byte aligned.
constexpr size_t BLOCK_HEADER_BYTES = 8;
// The class of a block that malloc holds: too large for the pools, or under the sanitizer.
constexpr uint32_t HEAP_BLOCK_CLASS = UINT32_MAX;

void* StartBlock(void* start, uint32_t size_class) {
    std::memcpy(start, &size_class, sizeof(size_class));
    return static_cast<char*>(start) + BLOCK_HEADER_BYTES;
}

void* AllocateHeapBlock(size_t bytes, const char* purpose) {
    if (bytes > SIZE_MAX - BLOCK_HEADER_BYTES) {
        FatalError("Out of memory: %zu bytes for %s", bytes, purpose);
    }
    return StartBlock(AllocateOrFail(bytes + BLOCK_HEADER_BYTES, purpose), HEAP_BLOCK_CLASS);
}

}  // namespace

void* PoolAllocate(size_t bytes, const char* purpose) {
    if (!BLOCK_POOL_RECYCLES || bytes > MAX_POOLED_BLOCK_BYTES - BLOCK_HEADER_BYTES) {
        return AllocateHeapBlock(bytes, purpose);
    }
    int size_class = SizeClass(bytes + BLOCK_HEADER_BYTES);
    BlockList& active = pool.active[size_class];
    void* start = active.head ? PopBlock(active) : AllocateSlowly(size_class, purpose);
    return StartBlock(start, static_cast<uint32_t>(size_class));
}

void PoolFree(void* block) {
    if (!block) {
        return;
    }
    char* start = static_cast<char*>(block) - BLOCK_HEADER_BYTES;
    uint32_t size_class;
    std::memcpy(&size_class, start, sizeof(size_class));
    if (size_class == HEAP_BLOCK_CLASS) {
        std::free(start);
        return;
    }
    assert(size_class < static_cast<uint32_t>(POOL_CLASS_COUNT));
    EnsureHandover();
    BlockList& active = pool.active[size_class];
    PushBlock(active, reinterpret_cast<FreeBlock*>(start));
    if (active.count >= BatchBlocks(static_cast<int>(size_class))) {
        RetireBatch(static_cast<int>(size_class));
    }
}

void HandOverThreadBlocks() {
    if (pool.hands_over)
        HandOverThreadPool();
}

size_t BlockPoolReservedBytes() {
    Reserve& reserve = SharedReserve();
    std::lock_guard<std::mutex> guard(reserve.lock);
    return reserve.reserved_bytes;
}
