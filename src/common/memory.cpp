// Allocation that reports exhaustion as a fatal error.
#include "common/memory.h"

#include <cstdlib>

#include "common/errors.h"

void* AllocateOrFail(size_t bytes, const char* purpose) {
    void* memory = std::malloc(bytes ? bytes : 1);
    if (!memory)
        FatalError("Out of memory: %zu bytes for %s", bytes, purpose);
    return memory;
}
