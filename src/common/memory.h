// Allocation that reports exhaustion as a fatal error instead of returning null.
#pragma once

#include <cstddef>

// std::malloc of bytes (at least 1); fatal "Out of memory: %zu bytes for %s" when it fails.
void* AllocateOrFail(size_t bytes, const char* purpose);
