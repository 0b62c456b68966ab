// The flood through portals that the entity flood and the area flood share, kept on an explicit
// stack: a flood path can run through tens of thousands of leaves.
#pragma once

#include <vector>

#include "bsp/bsp_brush.h"
#include "portals/portals.h"

// Depth first from start, which the caller has entered, exactly as a recursion would go: for each
// portal of an entered node, in list order, enter(p, from, other) decides whether the flood
// enters other (and does what entering means); if it does, other's portals are all followed
// before from's next portal.
template <typename Enter>
void FloodThroughPortals(TreeNode* start, Enter enter) {
    struct Frame {
        TreeNode* node;
        Portal* next;
    };
    std::vector<Frame> stack{{start, start->portals}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        Portal* p = top.next;
        if (!p) {
            stack.pop_back();
            continue;
        }
        top.next = NextPortalInNode(p, top.node);
        TreeNode* from = top.node;
        TreeNode* other = OtherNodeOfPortal(p, from);
        if (enter(p, from, other))
            stack.push_back({other, other->portals});
    }
}
