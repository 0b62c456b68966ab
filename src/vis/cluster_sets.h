// From the portals seen through each portal to the clusters seen from each cluster (the
// potentially visible set), and from those to the clusters heard (the potentially hearable set).
#pragma once

#include "vis/vis_world.h"

// One row per cluster, one bit per cluster: a cluster sees itself, the clusters its portals lead
// into, and the clusters that the portals in those portals' rows of portal_sets lead into.
BitRows VisibleClusters(const VisWorld& world, const BitRows& portal_sets);

// One row per cluster: the union of the visible rows of every cluster visible from it.
BitRows HearableClusters(const BitRows& visible);

// The average number of bits set per row (0 for no rows).
double AverageRowCount(const BitRows& rows);
