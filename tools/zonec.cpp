// zonec: repairs the texture names of a compiled map.
#include <string>
#include <vector>

#include "common/errors.h"
#include "frontend/frontend.h"

int main(int argc, char** argv) {
    RemoveTemporaryFilesOnInterrupt();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunZonec(arguments);
}
