// zonec: repairs the texture names of a compiled map.
#include "frontend/frontend.h"

int main(int argc, char** argv) {
    return ZonecMain(argc, argv);
}
