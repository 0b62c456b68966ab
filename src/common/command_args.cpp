// The map name that ends the command line of the tools that take one map.
#include "common/command_args.h"

#include <cstdio>

bool TakeMapNameArgument(const std::vector<std::string>& arguments, size_t first,
                         std::string& map_name) {
    if (first >= arguments.size()) {
        std::printf("No map file given\n");
        return false;
    }
    if (first + 1 != arguments.size()) {
        std::printf("Only one map file may be given; \"%s\" follows \"%s\"\n",
                    arguments[first + 1].c_str(), arguments[first].c_str());
        return false;
    }
    map_name = arguments[first];
    return true;
}
