#include "mapsource/map_source.h"

MapSource map_source;
