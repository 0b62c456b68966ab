// The full reset between the inputs of the fuzz targets that run a compile.
#include "fuzz_compile_support.h"

#include "driver/reset_all.h"

void FinishInput() {
    ResetAllState();
}
