// Fuzz target: a TGA picture file, loaded.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "image_fuzzer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzImageInput(FuzzImageKind::tga, data, size);
    return 0;
}
