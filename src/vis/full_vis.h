// The full visibility pass: from each portal, the portals that a straight line through it and
// then through a chain of portals can reach. The region a chain lets through is narrowed at each
// step by the planes that separate the (clipped) first portal from the last one, so that what
// lies around two corners drops out.
#pragma once

#include "vis/vis_world.h"

// Fills world.full_portals from world.fast_portals (which RunFastFlood filled), spreading the
// portals over the worker threads; show_progress prints the tenths done.
void RunFullVis(VisWorld& world, bool show_progress);
