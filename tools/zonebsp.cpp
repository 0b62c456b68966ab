// zonebsp: compiles a map source.
#include <string>
#include <vector>

#include "common/errors.h"
#include "driver/command_line.h"

// Hands the command line to RunZonebsp, whose result becomes the exit status.
int main(int argc, char** argv) {
    RemoveTemporaryFilesOnInterrupt();
    // Starts past argv[0], so "zonebsp a b" yields {"a", "b"}.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return RunZonebsp(arguments, FinalTree::LEAVE_TO_PROCESS_EXIT);
}
