// What the fuzz targets that run a compile add: the reset of every module between inputs, since
// a compile reaches nearly all of them.
#pragma once

#include "fuzz_support.h"

// Every module back to its start state, as the next input expects to find it.
void FinishInput();

// RunOneInput with the full reset.
template <typename Body>
bool RunOneInput(Body body) {
    return RunOneInput(body, FinishInput);
}
