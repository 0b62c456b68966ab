// Walks over the nodes of a tree in the depth-first order the stages rely on (a node before its
// subtree, children[0]'s subtree before children[1]'s), kept on an explicit stack so that deep
// trees cannot overflow the call stack.
#pragma once

#include <vector>

#include "bsp/bsp_brush.h"

inline bool IsLeafNode(const TreeNode* node) {
    return node->planenum == -1;
}

// Calls visit(node) for every node from node down; visit returns true to go on into the node's
// children (leaves have none). Node is TreeNode or const TreeNode.
template <typename Node, typename Visit>
void VisitPreOrder(Node* node, Visit visit) {
    std::vector<Node*> stack{node};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (!visit(n) || IsLeafNode(n))
            continue;
        stack.push_back(n->children[1]);
        stack.push_back(n->children[0]);
    }
}

// Calls visit(leaf) for every leaf below node, front child first.
template <typename Node, typename Visit>
void ForEachLeaf(Node* node, Visit visit) {
    VisitPreOrder(node, [&visit](Node* n) {
        if (IsLeafNode(n))
            visit(n);
        return true;
    });
}
