// zoneinfo: reports on a compiled map.
#include "common/errors.h"
#include "frontend/zoneinfo_command.h"

int main(int argc, char** argv) {
    RemoveTemporaryFilesOnInterrupt();
    return RunZoneinfo(argc - 1, argv + 1);
}
