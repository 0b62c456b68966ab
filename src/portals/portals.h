// Portals between the regions of a brush BSP tree: the portal record, the per-node portal lists,
// the contents tests that decide whether a flood or visibility passes a portal, and the recursive
// portalization of a whole tree.
#pragma once

#include "geometry/planes.h"

struct TreeNode;
struct Tree;
struct Winding;
struct BrushSide;
struct Face;

// A convex polygon on a split plane that links exactly two nodes. Its plane's normal points
// towards adjacent[0]. One heap block per portal, zero-filled by NewPortal.
struct Portal {
    Plane plane;            // only normal and dist are ever read
    TreeNode* owner_node;   // node whose split plane made the portal; none for outside portals
    TreeNode* adjacent[2];  // [0] on the front of plane, [1] on its back
    Portal* next_in[2];     // [i]: next portal in the list of adjacent[i]
    Winding* winding;       // owned by the portal
    int side_searched;      // the brush-side search has run for this portal
    BrushSide* brush_side;  // map brush side the portal lies on, or none
    Face* side_faces[2];    // [i]: face made from this portal for the leaf adjacent[i], or none
};

// Margin added around the tree bounds for the six outside portals.
inline constexpr double OUTSIDE_PAD = 8.0;

// Heap accounting of portal records, process-wide by design: portals are heap records that any
// tree (or test) may hold while another is made, counted across all of them as the winding
// counters count windings. Never reset by the stages (ResetPortalCounters is for tests and the
// start of a compile).
extern int live_portal_count;  // changed only with one worker thread
void ResetPortalCounters();

// Counters of one portalization, filled by the calls that cut portals.
struct PortalizeCounts {
    int tiny_portals = 0;  // portal pieces dropped as tiny
    int threads = 1;       // threads the cut ran on
    // Seconds the cut of a joined tree spent on the calling thread alone (the nodes above its
    // pieces and the portals between them); 0 for a cut on one thread.
    double serial_seconds = 0.0;
};

// What the hand-down of a node's portals does beyond the node and its children, told to a cut
// that runs in parts (portals/joined_tree_cut.h). A part may hold stand-ins for portals of other
// parts: a stand-in is linked on one side only, names no node on the other (adjacent is none
// there) and its tracker keeps next_in there for itself.
class SplitTracker {
public:
    virtual ~SplitTracker() = default;
    // A portal left the list of far, the node beyond the one handing down, from position (0: the
    // head).
    virtual void LeftFarList(TreeNode* /*far*/, int /*position*/) {}
    // A piece was pushed at the head of far's list.
    virtual void PushedOnFarList(TreeNode* /*far*/) {}
    // A portal was split in two: back is the new record, of the back piece.
    virtual void MadeBackPiece(Portal* /*back*/) {}
    // A stand-in was split in two: back is the new stand-in, of the back piece, far_side the
    // side that names no node.
    virtual void MadeBackStandIn(Portal* /*back*/, int /*far_side*/) {}
};

Portal* NewPortal();           // the caller owns the result
void DeletePortal(Portal* p);  // frees the winding (if any) and the record

// Links p into the lists of both nodes (front becomes adjacent[0]); fatal when p is already linked.
void AddPortalToNode(Portal* p, TreeNode* front, TreeNode* back);
// Unlinks p from the list of node only; the other side stays linked.
void RemovePortalFromNode(Portal* p, TreeNode* node);

// The link to follow from p in the list of node (next_in[1] when node is adjacent[1]).
Portal* NextPortalInNode(const Portal* p, const TreeNode* node);
// The node on the other side of p, seen from node.
TreeNode* OtherNodeOfPortal(const Portal* p, const TreeNode* node);

// The lowest of the visible contents bits 0x01 to 0x40 set in contents, or 0.
int LowestVisibleContent(int contents);
// Contents of a leaf, or the union of both subtrees with CONTENTS_SOLID kept only when both have
// it.
int SubtreeContents(const TreeNode* node);
// 1 when visibility passes between the two sides of p, else 0.
int Portal_VisPasses(const Portal* p);
// 1 when the occupant and area floods may pass p (neither leaf solid), else 0.
int Portal_EntityFlood(const Portal* p);

// Turns the tree's outside node into an empty leaf and links the head node to it by the six faces
// of the tree box enlarged by OUTSIDE_PAD.
void MakeOutsidePortals(Tree* tree);
// Adds at most one portal between the children of an interior node.
void CreateNodePortal(TreeNode* node, PortalizeCounts& counts);
// Hands every portal of an interior node to its children; the node's own list ends empty. A
// stand-in is handed down on its one side only, and its tiny pieces are not counted.
void SplitPortalsToChildren(TreeNode* node, PortalizeCounts& counts,
                            SplitTracker* tracker = nullptr);
// The cut of one node: its bounds and warnings, then, for an interior node, its portal and the
// hand-down of its list. True when the node has children to cut.
bool CutNode(TreeNode* node, PortalizeCounts& counts, SplitTracker* tracker = nullptr);
// Portalizes the whole subtree below node.
void CutNodePortals(TreeNode* node, PortalizeCounts& counts, SplitTracker* tracker = nullptr);
// MakeOutsidePortals, then CutNodePortals on the head node; a tree joined from blocks is cut on
// the worker threads (portals/joined_tree_cut.h) with the same result.
PortalizeCounts PortalizeTree(Tree* tree);
