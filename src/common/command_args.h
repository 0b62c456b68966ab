// The map name that ends the command line of the tools that take one map.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The map name is the one argument left after the options, from index first on. Sets map_name and
// returns true; otherwise prints why ("No map file given", or what follows the map name) and
// returns false, for the caller's usage error.
bool TakeMapNameArgument(const std::vector<std::string>& arguments, size_t first,
                         std::string& map_name);
