// Writes the small compiled map of the demo (texture names with capital letters), or lists the
// texture names of a compiled map.
//   make_demo_bsp write FILE
//   make_demo_bsp names FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/bsp_fixtures.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: make_demo_bsp write|names FILE\n");
    return 2;
}

int WriteDemo(const std::string& path) {
    BspFixture fixture =
        FixtureWithTextures({"e1u1/Wall1", "e1u1/wall1", "e1u1/FLOOR", "sky/clouds"});
    WriteBspFixture(path, fixture);
    return 0;
}

int ListNames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    for (const std::string& name : TextureNamesOf(bytes.str()))
        std::printf("  %s\n", name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Usage();
    if (std::strcmp(argv[1], "write") == 0)
        return WriteDemo(argv[2]);
    if (std::strcmp(argv[1], "names") == 0)
        return ListNames(argv[2]);
    return Usage();
}
