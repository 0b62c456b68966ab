// The tree build: scored split choice among the fragments' own sides, the fragment cutter, and
// the splitting of fragment lists and node volumes down to the leaves.
#include "bsp/tree_build.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "bsp/idle_threads.h"
#include "bsp/split_scoring.h"
#include "bsp/volume_cut.h"
#include "common/compile_settings.h"
#include "common/console.h"
#include "common/errors.h"
#include "common/thread_count.h"
#include "common/world_limits.h"
#include "geometry/planes.h"
#include "geometry/winding.h"

namespace {

// Sides that may never become a split candidate, whatever the pass.
bool NeverCandidate(const BrushSide& side) {
    return side.bevel || !side.winding || side.texinfo == TEXINFO_NONE || side.tested ||
           (side.surface_flags & SURF_SKIP);
}

// Passes 1 and 3 take detail fragments, 0 and 2 structural ones; passes 0 and 1 take visible
// sides, 2 and 3 the others.
bool PassAdmitsBrush(int pass, const BspBrush* brush) {
    const bool detail = (brush->map_brush->contents & CONTENTS_DETAIL) != 0;
    return detail == ((pass & 1) != 0);
}

int PassVisibleValue(int pass) {
    return pass < 2 ? 1 : 0;
}

// Leaves in each fragment's plane_side its code against the chosen plane.
void KeepPlaneSides(BspBrush* list, int planenum) {
    for (BspBrush* b = list; b; b = b->next) {
        int split_count = 0;
        int hint_split = 0;
        int near_plane_count = 0;
        b->plane_side =
            ClassifyBrushToPlane(b, planenum, &split_count, &hint_split, &near_plane_count);
    }
}

struct SplitCandidate {
    BrushSide* side;
    int planenum;  // the side's plane, facing either way
    int value;
};

// Which planes one split choice has scored, by plane pair. Each choice takes a new stamp, so
// nothing is cleared between nodes.
struct ScoredPlanes {
    std::vector<uint32_t> stamps;
    uint32_t current = 0;

    void Begin() {
        if (++current == 0) {
            std::fill(stamps.begin(), stamps.end(), 0);
            current = 1;
        }
    }
    // True the first time the plane is asked about in this choice.
    bool TakeFirst(int planenum) {
        const size_t pair = static_cast<size_t>(planenum) >> 1;
        if (pair >= stamps.size())
            stamps.resize(pair + 1, 0);
        if (stamps[pair] == current)
            return false;
        stamps[pair] = current;
        return true;
    }
};

thread_local ScoredPlanes scored_planes;

// The pass's candidates in list order. A plane is scored once per choice, from its first side:
// every fragment with a side on it faces it, so a later side of that plane would score the same.
void CollectPassCandidates(BspBrush* list, int pass, const TreeNode* node,
                           std::vector<SplitCandidate>* candidates) {
    candidates->clear();
    for (BspBrush* brush = list; brush; brush = brush->next) {
        if (!PassAdmitsBrush(pass, brush))
            continue;
        for (int i = 0; i < brush->numsides; i++) {
            BrushSide& side = brush->sides[i];
            if (NeverCandidate(side) || side.visible != PassVisibleValue(pass))
                continue;
            const int planenum = side.planenum & ~1;
            if (!scored_planes.TakeFirst(planenum))
                continue;
            CheckAncestorPlanes(planenum, node);
            candidates->push_back({&side, planenum, 0});
        }
    }
}

// Scores every candidate; a node with enough work lends it to idle threads (true when it did).
// Each value depends only on the list and its candidate, so the values are the same however they
// are shared out.
bool ScoreCandidates(const ScoringList& scoring, int brush_count,
                     std::vector<SplitCandidate>* candidates) {
    const int32_t count = static_cast<int32_t>(candidates->size());
    auto score = [&scoring, candidates](int32_t i) {
        SplitCandidate& c = (*candidates)[static_cast<size_t>(i)];
        c.value = scoring.Score(c.planenum, *c.side);
    };
    const long long tests = static_cast<long long>(count) * brush_count;
    if (thread_count > 1 && tests >= SPLIT_PARALLEL_MIN_TESTS) {
        // Each helper must have enough to do to pay for starting it.
        const int helpers = static_cast<int>(
            std::min<long long>(MAX_IDLE_HELPERS, tests / SPLIT_TESTS_PER_HELPER - 1));
        return ForEachOnIdleThreads(count, SPLIT_PARALLEL_GRAIN, helpers, score) > 0;
    }
    for (int32_t i = 0; i < count; i++)
        score(i);
    return false;
}

// One fragment on the side of the plane it reaches farthest into, as a whole clone.
void CloneToDominantSide(const BspBrush* brush, const Plane& plane, BspBrush** front,
                         BspBrush** back) {
    BspBrush* clone = CloneBspBrush(brush);
    clone->next = nullptr;
    if (DominantSideOfBrush(brush, plane) == PSIDE_IN_FRONT) {
        *front = clone;
    } else {
        *back = clone;
    }
}

// ": entity E, brush B" of the map brush a fragment comes from; node volumes come from none.
std::string MapBrushWhere(const BspBrush* brush) {
    if (brush->map_brush == nullptr)
        return std::string();
    return ": entity " + std::to_string(brush->map_brush->entitynum) + ", brush " +
           std::to_string(brush->map_brush->brushnum);
}

bool IsBogusPiece(const BspBrush* piece) {
    for (int i = 0; i < 3; i++) {
        if (piece->mins[i] < -MAX_WORLD_COORD || piece->maxs[i] > MAX_WORLD_COORD) {
            VerboseRepeatedWarning("bogus brush after clip", "bogus brush after clip%s\n",
                                   MapBrushWhere(piece).c_str());
            return true;
        }
    }
    return false;
}

// Node volumes belong to no map brush: a point of the winding says where the cut was.
void WarnHugeWinding(const BspBrush* brush, const Winding* w) {
    if (brush->map_brush != nullptr) {
        VerboseRepeatedWarning("WARNING: huge winding", "WARNING: huge winding%s\n",
                               MapBrushWhere(brush).c_str());
        return;
    }
    Vec3 center;
    WindingCenter(w, center);
    VerboseRepeatedWarning("WARNING: huge winding", "WARNING: huge winding: at (%.0f %.0f %.0f)\n",
                           center.x, center.y, center.z);
}

void AddSplitSide(BspBrush* piece, int planenum, Winding* w) {
    BrushSide& side = piece->sides[piece->numsides++];
    side = BrushSide{};
    side.planenum = planenum;
    side.texinfo = TEXINFO_NONE;
    side.winding = w;
}

// Only the split choice and the children's volumes need a node's volume; the head keeps its
// own, the region the tree covers. Released as the build goes, the volumes of a dense block
// never add up to a copy of the whole tree.
void ReleaseBuiltVolume(TreeNode* node) {
    if (node->parent == nullptr || node->volume == nullptr)
        return;
    DeleteBspBrush(node->volume);
    node->volume = nullptr;
}

// A leaf's fragments are read from here on only for their map brushes: each is replaced by a
// record without sides, in the same order, so a finished block keeps none of its fragments'
// sides and polygons (most of its memory).
void ShrinkLeafFragments(TreeNode* leaf) {
    BspBrush** link = &leaf->brushlist;
    while (BspBrush* b = *link) {
        BspBrush* bare = NewBspBrush(0);
        bare->next = b->next;
        bare->mins = b->mins;
        bare->maxs = b->maxs;
        bare->plane_side = b->plane_side;
        bare->test_plane_side = b->test_plane_side;
        bare->map_brush = b->map_brush;
        DeleteBspBrush(b);
        *link = bare;
        link = &bare->next;
    }
}

int CountBspBrushList(const BspBrush* list) {
    int count = 0;
    for (const BspBrush* b = list; b; b = b->next)
        count++;
    return count;
}

void AddTreeBuildStats(TreeBuildStats& sum, const TreeBuildStats& part) {
    sum.nodes += part.nodes;
    sum.nonvis_nodes += part.nonvis_nodes;
    sum.shared_split_choices += part.shared_split_choices;
    sum.lent_subtrees += part.lent_subtrees;
    sum.taken_subtrees += part.taken_subtrees;
}

// A subtree waiting to be built: a node and the fragments under it.
struct SubtreeWork {
    TreeNode* node;
    BspBrush* list;
    int fragments;
};

// Subtrees that the threads of one tree build offer to those of its threads that wait for their
// lent subtrees to end: a waiting thread builds an offered subtree instead of sleeping, so the
// build keeps the threads it holds busy without starting more (threads alive at once each hold
// an allocator arena of their own: a dense room took some 14 MiB more when waiting threads gave
// their place to new ones).
class SubtreeOffers {
public:
    // True when a thread of the build waits with nothing offered to it (a hint, read unlocked).
    bool Wanted() const { return unserved_.load(std::memory_order_relaxed) > 0; }
    // Offers the subtree to a waiting thread; false, with nothing taken, when none is waiting.
    bool TryOffer(const SubtreeWork& work) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (waiting_ <= static_cast<int>(offers_.size()))
            return false;
        offers_.push_back(work);
        UpdateUnserved();
        changed_.notify_one();
        return true;
    }
    // Marks a lent task of a build as started or ended; running counts them, under the lock.
    void StartTask(int& running) {
        const std::lock_guard<std::mutex> hold(lock_);
        running++;
    }
    void EndTask(int& running) {
        const std::lock_guard<std::mutex> hold(lock_);
        running--;
        changed_.notify_all();
    }
    // Waits until running is 0 or a subtree is offered: true with it in work, false at 0. Offers
    // are taken first, so none is left behind by the last thread to wait.
    bool WaitForOffer(const int& running, SubtreeWork* work) {
        std::unique_lock<std::mutex> hold(lock_);
        waiting_++;
        UpdateUnserved();
        changed_.wait(hold, [&] { return !offers_.empty() || running == 0; });
        waiting_--;
        const bool offered = !offers_.empty();
        if (offered) {
            *work = offers_.front();
            offers_.pop_front();
        }
        UpdateUnserved();
        return offered;
    }

private:
    void UpdateUnserved() {
        unserved_.store(waiting_ - static_cast<int>(offers_.size()), std::memory_order_relaxed);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<SubtreeWork> offers_;
    int waiting_ = 0;
    std::atomic<int> unserved_{0};
};

// What every part of one tree build shares, whichever thread builds it.
struct TreeBuildRun {
    const TreeBuildOptions& options;
    SubtreeOffers offers;
};

// Splits the node and its descendants until no usable side is left (the list is taken over).
void BuildTreeBelow(TreeNode* node, BspBrush* list, TreeBuildRun& run, TreeBuildStats& stats);

// A subtree built on another thread with counts of its own. A subtree depends only on its
// fragments and its volume, so the tree is the same whichever thread builds it; the counts are
// sums, added in the order the subtrees were handed out.
struct LentSubtree {
    TreeNode* node;
    BspBrush* list;
    TreeBuildStats stats;
};

// Whether this build may hand subtrees to other threads at all. Drawn fragments come in build
// order, and so do the verbose reports of a block (a lent subtree would print them out of it);
// one thread has nothing to lend.
bool MayLendSubtrees(const TreeBuildOptions& options) {
    return !options.draw_fragments && !verbose_output && thread_count > 1;
}

// The subtrees a build has still to do, depth first: the last is built next. The oldest ones,
// near the head, are the largest, and those are handed on whenever a thread turns idle or waits,
// not only when one happens to be idle as the subtree is made: a dense block's tree is otherwise
// left to the few threads that were idle near its head.
class PendingSubtrees {
public:
    PendingSubtrees(TreeBuildRun& run, bool may_lend) : run_(run), may_lend_(may_lend) {}

    bool Empty() const { return stack_.empty(); }
    void Push(TreeNode* node, BspBrush* list) {
        const int fragments = may_lend_ ? CountBspBrushList(list) : 0;
        if (fragments >= SUBTREE_LEND_MIN_FRAGMENTS)
            lendable_++;
        stack_.push_back({node, list, fragments});
    }
    SubtreeWork Pop() {
        const SubtreeWork work = stack_.back();
        stack_.pop_back();
        if (work.fragments >= SUBTREE_LEND_MIN_FRAGMENTS)
            lendable_--;
        return work;
    }
    // Hands the oldest large subtree to an idle thread, or else to a waiting thread of the
    // build, when there is one and something else is left to do here (handing on the last one
    // would only trade this thread for another). Returns true when it handed one on.
    bool HandOnOldest() {
        if (lendable_ == 0 || stack_.size() < 2)
            return false;
        const bool idle = AnyIdleThread();
        if (!idle && !run_.offers.Wanted())
            return false;
        auto oldest = std::find_if(stack_.begin(), stack_.end(), [](const SubtreeWork& w) {
            return w.fragments >= SUBTREE_LEND_MIN_FRAGMENTS;
        });
        if (!(idle && Lend(*oldest)) && !run_.offers.TryOffer(*oldest))
            return false;
        stack_.erase(oldest);
        lendable_--;
        return true;
    }
    // Builds what the build's other threads offer until every lent subtree has ended, then adds
    // their counts to stats, and those of the subtrees built here.
    void JoinLent(TreeBuildStats& stats) {
        SubtreeWork offered{};
        while (run_.offers.WaitForOffer(running_, &offered)) {
            stats.taken_subtrees++;
            BuildTreeBelow(offered.node, offered.list, run_, stats);
        }
        tasks_.JoinAll();
        for (const LentSubtree& subtree : lent_)
            AddTreeBuildStats(stats, subtree.stats);
    }

private:
    bool Lend(const SubtreeWork& work) {
        lent_.push_back(LentSubtree{work.node, work.list, TreeBuildStats{}});
        LentSubtree& subtree = lent_.back();
        run_.offers.StartTask(running_);
        if (!tasks_.TryStart([this, &subtree] {
                // Ended even when the build fails, so that no thread waits for it.
                struct EndNotice {
                    PendingSubtrees* pending;
                    ~EndNotice() { pending->run_.offers.EndTask(pending->running_); }
                } notice{this};
                BuildTreeBelow(subtree.node, subtree.list, run_, subtree.stats);
            })) {
            run_.offers.EndTask(running_);
            lent_.pop_back();
            return false;
        }
        return true;
    }

    TreeBuildRun& run_;
    const bool may_lend_;
    std::deque<SubtreeWork> stack_;
    int lendable_ = 0;  // subtrees on the stack of at least SUBTREE_LEND_MIN_FRAGMENTS
    std::deque<LentSubtree> lent_;
    int running_ = 0;  // lent subtrees not yet built, under the offers' lock
    IdleThreadTasks tasks_;
};

void BuildTreeBelow(TreeNode* node, BspBrush* list, TreeBuildRun& run, TreeBuildStats& stats) {
    const TreeBuildOptions& options = run.options;
    // Depth first, front child before back child, without recursion: block trees of real maps
    // can be deep. Popping the front work item first keeps the order of a recursive build.
    PendingSubtrees pending(run, MayLendSubtrees(options));
    pending.Push(node, list);
    while (!pending.Empty()) {
        if (pending.HandOnOldest())
            stats.lent_subtrees++;
        const SubtreeWork work = pending.Pop();
        TreeNode* n = work.node;

        stats.nodes++;
        if (options.draw_fragments)
            DrawBspBrushList(work.list);

        BrushSide* side = ChooseSplitSide(work.list, n, stats);
        if (!side) {
            n->split_side = nullptr;
            MakeLeaf(n, work.list);
            ShrinkLeafFragments(n);
            ReleaseBuiltVolume(n);
            continue;
        }
        n->split_side = side;
        n->planenum = side->planenum & ~1;

        BspBrush* front = nullptr;
        BspBrush* back = nullptr;
        SplitBspBrushList(work.list, n, &front, &back);
        // The chosen side belongs to a fragment the split has moved or released.
        n->split_side = nullptr;

        for (int i = 0; i < 2; i++) {
            n->children[i] = NewTreeNode();
            n->children[i]->parent = n;
        }
        SplitBspBrush(n->volume, n->planenum, &n->children[0]->volume, &n->children[1]->volume);
        ReleaseBuiltVolume(n);

        pending.Push(n->children[1], back);
        pending.Push(n->children[0], front);
    }
    pending.JoinLent(stats);
}

}  // namespace

TreeBuildOptions TreeBuildOptionsFrom(const CompileSettings& settings) {
    return TreeBuildOptions{settings.micro_volume, settings.draw_server_enabled != 0};
}

Tree* BrushBSP(BspBrush* list, const Vec3& mins, const Vec3& maxs, const TreeBuildOptions& options,
               TreeBuildStats* stats) {
    VerbosePrint("--- BrushBSP ---\n");
    Tree* tree = NewTree();

    int brush_count = 0;
    int visible_faces = 0;
    int nonvisible_faces = 0;
    for (const BspBrush* b = list; b; b = b->next) {
        brush_count++;
        if (ComputeBspBrushVolume(b) < options.micro_volume) {
            RepeatedWarning("WARNING: microbrush", "WARNING: entity %i, brush %i: microbrush\n",
                            b->map_brush->entitynum, b->map_brush->brushnum);
        }
        for (int i = 0; i < b->numsides; i++) {
            const BrushSide& s = b->sides[i];
            if (s.bevel || !s.winding || s.texinfo == TEXINFO_NONE)
                continue;
            if (s.visible) {
                visible_faces++;
            } else {
                nonvisible_faces++;
            }
        }
        AddPointToBounds(b->mins, tree->mins, tree->maxs);
        AddPointToBounds(b->maxs, tree->mins, tree->maxs);
    }
    VerbosePrint("%5i brushes\n", brush_count);
    VerbosePrint("%5i visible faces\n", visible_faces);
    VerbosePrint("%5i nonvisible faces\n", nonvisible_faces);

    const TreeBuildScope build_scope;
    TreeNode* head = NewTreeNode();
    head->volume = BspBrushFromBox(mins, maxs);
    tree->head_node = head;

    TreeBuildStats counts;
    TreeBuildRun run{options, {}};
    BuildTreeBelow(head, list, run, counts);

    VerbosePrint("%5i visible nodes\n", counts.nodes / 2 - counts.nonvis_nodes);
    VerbosePrint("%5i nonvis nodes\n", counts.nonvis_nodes);
    VerbosePrint("%5i leafs\n", (counts.nodes + 1) / 2);
    if (stats)
        *stats = counts;
    return tree;
}

BrushSide* ChooseSplitSide(BspBrush* list, TreeNode* node, TreeBuildStats& stats) {
    int best_value = SPLIT_START_VALUE;
    BrushSide* best_side = nullptr;
    int brush_count = 0;
    for (const BspBrush* b = list; b; b = b->next)
        brush_count++;

    thread_local std::vector<SplitCandidate> candidates;
    thread_local ScoringList scoring;
    scoring.Prepare(list, brush_count, SCORING_INDEX_MIN_FRAGMENTS);
    scored_planes.Begin();
    for (int pass = 0; pass < 4 && !best_side; pass++) {
        CollectPassCandidates(list, pass, node, &candidates);
        if (ScoreCandidates(scoring, brush_count, &candidates))
            stats.shared_split_choices++;
        // In candidate order, the first best wins. The trial cut of the volume costs more than
        // the score, so only a plane that would become the best is tried.
        for (const SplitCandidate& c : candidates) {
            if (c.value > best_value && PlaneSplitsVolume(c.planenum, node)) {
                best_value = c.value;
                best_side = c.side;
            }
        }
        if (best_side) {
            if (pass > 1)
                stats.nonvis_nodes++;
            if (pass > 0)
                node->detail_split = 1;
        }
    }

    if (best_side)
        KeepPlaneSides(list, best_side->planenum & ~1);
    return best_side;
}

void CheckAncestorPlanes(int planenum, const TreeNode* node) {
    for (const TreeNode* p = node->parent; p; p = p->parent) {
        if (p->planenum == planenum)
            FatalError("Tried parent");
    }
}

bool PlaneSplitsVolume(int planenum, const TreeNode* node) {
    if (!node->volume)
        return false;
    // The volume's points answer most questions; cutting it answers the rest.
    const VolumeCut cut = QuickVolumeCut(*node->volume, planes[planenum]);
    if (cut != VolumeCut::UNDECIDED)
        return cut == VolumeCut::CUTS;
    return TrialSplitCutsVolume(*node->volume, planenum);
}

bool TrialSplitCutsVolume(const BspBrush& volume, int planenum) {
    BspBrush* front = nullptr;
    BspBrush* back = nullptr;
    SplitBspBrush(&volume, planenum, &front, &back);
    const bool both = front && back;
    if (front)
        DeleteBspBrush(front);
    if (back)
        DeleteBspBrush(back);
    return both;
}

void SplitBspBrushList(BspBrush* list, const TreeNode* node, BspBrush** front, BspBrush** back) {
    *front = nullptr;
    *back = nullptr;
    BspBrush* next = nullptr;
    for (BspBrush* b = list; b; b = next) {
        next = b->next;
        const int code = b->plane_side;
        if (code == PSIDE_CROSSES) {
            BspBrush* pieces[2] = {nullptr, nullptr};
            SplitBspBrush(b, node->planenum, &pieces[0], &pieces[1]);
            DeleteBspBrush(b);
            if (pieces[0]) {
                pieces[0]->next = *front;
                *front = pieces[0];
            }
            if (pieces[1]) {
                pieces[1]->next = *back;
                *back = pieces[1];
            }
            continue;
        }

        if (code & PSIDE_FACING) {
            // Those sides now lie on a node and are never candidates again.
            for (int i = 0; i < b->numsides; i++) {
                if ((b->sides[i].planenum & ~1) == node->planenum) {
                    b->sides[i].texinfo = TEXINFO_NONE;
                }
            }
        }
        if (code & PSIDE_IN_FRONT) {
            b->next = *front;
            *front = b;
        } else if (code & PSIDE_BEHIND) {
            b->next = *back;
            *back = b;
        } else {
            // Flat within the box tolerance on the plane and no side on it: in neither child.
            DeleteBspBrush(b);
        }
    }
}

void SplitBspBrush(const BspBrush* brush, int planenum, BspBrush** front, BspBrush** back) {
    *front = nullptr;
    *back = nullptr;
    const Plane& plane = planes[planenum];

    const PlaneReach reach = MeasurePlaneReach(*brush, plane);
    if (reach.front < SIDE_SPLIT_EPSILON) {
        *back = CloneBspBrush(brush);
        (*back)->next = nullptr;
        return;
    }
    if (reach.back > -SIDE_SPLIT_EPSILON) {
        *front = CloneBspBrush(brush);
        (*front)->next = nullptr;
        return;
    }

    // The polygon of the plane inside the fragment.
    Winding* w = BaseWindingForPlane(plane.normal, plane.dist);
    for (int i = 0; i < brush->numsides && w; i++) {
        const Plane& clip = planes[brush->sides[i].planenum ^ 1];
        ClipWindingInPlace(&w, clip.normal, clip.dist, 0.0f);
    }
    if (!w || IsWindingTiny(w)) {
        if (w)
            FreeWinding(w);
        CloneToDominantSide(brush, plane, front, back);
        return;
    }
    if (IsWindingHuge(w))
        WarnHugeWinding(brush, w);

    BspBrush* pieces[2];
    for (int j = 0; j < 2; j++) {
        pieces[j] = NewBspBrush(brush->numsides + 1);
        pieces[j]->map_brush = brush->map_brush;
    }
    for (int i = 0; i < brush->numsides; i++) {
        const BrushSide& s = brush->sides[i];
        if (!s.winding)
            continue;
        Winding* parts[2] = {nullptr, nullptr};
        ClipWinding(s.winding, plane.normal, plane.dist, 0.0f, &parts[0], &parts[1]);
        for (int j = 0; j < 2; j++) {
            if (!parts[j])
                continue;
            BrushSide& copy = pieces[j]->sides[pieces[j]->numsides++];
            copy = s;
            copy.winding = parts[j];
            copy.tested = 0;
        }
    }

    for (int j = 0; j < 2; j++) {
        ComputeBspBrushBounds(pieces[j]);
        if (IsBogusPiece(pieces[j]) || pieces[j]->numsides < 3) {
            DeleteBspBrush(pieces[j]);
            pieces[j] = nullptr;
        }
    }

    if (!pieces[0] && !pieces[1]) {
        VerboseRepeatedWarning("split removed brush", "split removed brush%s\n",
                               MapBrushWhere(brush).c_str());
        FreeWinding(w);
        return;
    }
    if (!pieces[0] || !pieces[1]) {
        VerboseRepeatedWarning("split not on both sides", "split not on both sides%s\n",
                               MapBrushWhere(brush).c_str());
        const int kept = pieces[0] ? 0 : 1;
        DeleteBspBrush(pieces[kept]);
        FreeWinding(w);
        BspBrush* clone = CloneBspBrush(brush);
        clone->next = nullptr;
        (kept == 0 ? *front : *back) = clone;
        return;
    }

    // Close both pieces on the plane, each side facing outward from its piece.
    AddSplitSide(pieces[0], planenum ^ 1, CopyWinding(w));
    AddSplitSide(pieces[1], planenum, w);

    for (int j = 0; j < 2; j++) {
        if (ComputeBspBrushVolume(pieces[j]) < MIN_PIECE_VOLUME) {
            DeleteBspBrush(pieces[j]);
            pieces[j] = nullptr;
        }
    }
    *front = pieces[0];
    *back = pieces[1];
}

int DominantSideOfBrush(const BspBrush* brush, const Plane& plane) {
    float max = 0.0f;
    int code = PSIDE_IN_FRONT;
    for (int i = 0; i < brush->numsides; i++) {
        const Winding* w = brush->sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++) {
            float d = PlaneDistance(w->p[j], plane.normal, plane.dist);
            if (d > max) {
                max = d;
                code = PSIDE_IN_FRONT;
            }
            if (-d > max) {
                max = -d;
                code = PSIDE_BEHIND;
            }
        }
    }
    return code;
}
