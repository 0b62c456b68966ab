// Allocation of face records.
#include "bsp/face.h"

#include <cstdlib>
#include <cstring>

#include "common/block_pool.h"
#include "common/thread_count.h"
#include "geometry/winding.h"

// Hands out zeroed face records from the block pool and takes them back together with the winding
// each one owns.
int32_t live_face_count = 0;

Face* NewFace() {
    Face* f = static_cast<Face*>(PoolAllocate(sizeof(Face), "face"));
    std::memset(f, 0, sizeof(Face));
    if (thread_count == 1)
        ++live_face_count;
    return f;
}

Face* CloneFace(const Face* f) {
    Face* copy = NewFace();
    *copy = *f;
    copy->merged_into = nullptr;
    copy->pieces[0] = nullptr;
    copy->pieces[1] = nullptr;
    // The struct copy brought over the source's pointer; left in place, DeleteFace on both faces
    // would free one winding twice. next stays copied, so it still points into the source's list.
    copy->winding = nullptr;
    return copy;
}

void DeleteFace(Face* f) {
    if (f->winding != nullptr) {
        FreeWinding(f->winding);
    }
    PoolFree(f);
    if (thread_count == 1)
        --live_face_count;
}
