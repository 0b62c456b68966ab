// zonec: repairs the texture names of a compiled map.
#include "common/errors.h"
#include "frontend/frontend.h"

int main(int argc, char** argv) {
    RemoveTemporaryFilesOnInterrupt();
    return ZonecMain(argc, argv);
}
