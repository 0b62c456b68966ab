// zoneinfo: reports on a compiled map.
#include <string>
#include <vector>

#include "common/errors.h"
#include "frontend/zoneinfo_command.h"

int main(int argc, char** argv) {
    RemoveTemporaryFilesOnInterrupt();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunZoneinfo(arguments);
}
