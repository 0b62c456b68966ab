// zonevis: fills the visibility table of a compiled map from its portal file.
#include <string>
#include <vector>

#include "common/errors.h"
#include "vis/vis_command.h"

int main(int argc, char** argv) {
    RemoveTemporaryFilesOnInterrupt();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunZonevis(arguments);
}
