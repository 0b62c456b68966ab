// The command lines of the tools that take one map: their option lists and the map name at the end.
#include "common/command_args.h"

#include <cstdio>

void PrintOptionHelp(const char* name, const char* value_name, const char* help) {
    std::string left = name;
    if (value_name != nullptr) {
        left += std::string(" ") + value_name;
    }
    std::printf("  %-20s %s\n", left.c_str(), help);
}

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
