// zoneinfo: reports on a compiled map.
#include "frontend/zoneinfo_command.h"

int main(int argc, char** argv) {
    return RunZoneinfo(argc - 1, argv + 1);
}
