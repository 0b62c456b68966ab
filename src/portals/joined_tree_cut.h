// The portal cut of a tree joined from blocks, spread over the worker threads with exactly the
// result of the one-thread cut: the same portals, windings, list orders, node bounds and printed
// text.
#pragma once

#include "portals/portals.h"

struct Tree;

// CutNodePortals on the head node of a joined tree whose outside portals are made, the pieces'
// own portals on up to thread_count threads; adds to counts and returns the threads used.
int CutJoinedTreePortals(Tree* tree, PortalizeCounts& counts);
