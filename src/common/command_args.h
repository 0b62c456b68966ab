// The command lines of the tools that take one map: their option lists and the map name at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Prints one line of an option list: the option and its value's name, then what it does.
void PrintOptionHelp(const char* name, const char* value_name, const char* help);

// The map name is the one argument left after the options, from index first on. Sets map_name and
// returns true; otherwise prints why ("No map file given", or what follows the map name) and
// returns false, for the caller's usage error.
bool TakeMapNameArgument(const std::vector<std::string>& arguments, size_t first,
                         std::string& map_name);
