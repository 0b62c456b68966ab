// Fuzz target: an LBM picture file, loaded, saved and loaded again.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "image_fuzzer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzImageInput(FuzzImageKind::lbm, data, size);
    return 0;
}
