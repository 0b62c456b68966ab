// Structural checks of a brush BSP tree that the test builds run after every stage of a compile
// (ZONE_EXPENSIVE_CHECKS), so that a stage that breaks the tree fails where it breaks it.
#pragma once

struct Tree;

#ifdef ZONE_EXPENSIVE_CHECKS
constexpr bool TREE_CHECKS = true;
#else
constexpr bool TREE_CHECKS = false;
#endif

// Fatal "CheckTree after STAGE: ..." at the first fault: a node without both children, a leaf
// with a child, a node reached twice, a split plane that is odd or outside the plane table, or a
// portal that is not linked on both sides, whose list link does not name the node, or that has
// no winding.
void CheckTree(const Tree* tree, const char* stage);

// CheckTree in builds with the expensive checks; nothing otherwise.
inline void CheckTreeAfter(const Tree* tree, const char* stage) {
    if constexpr (TREE_CHECKS) {
        CheckTree(tree, stage);
    }
}
