// The fast visibility pass: from each portal, a flood through the portals that lie in front of
// it and have it behind them. Coarse, but every portal a straight line through the first one
// can reach is in its row.
#pragma once

#include "vis/vis_world.h"

// True when some corner of `seen` lies in front of `through`'s plane and some corner of
// `through` lies behind `seen`'s plane: a line can cross `through` and then `seen`.
bool CanSeeThrough(const VisPortal& through, const VisPortal& seen);

// Fills world.fast_portals, spreading the portals over the worker threads.
void RunFastFlood(VisWorld& world);
