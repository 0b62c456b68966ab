// Allocation of face records.
#include "bsp/face.h"

#include <cstdlib>
#include <cstring>

#include "common/block_pool.h"
#include "geometry/winding.h"

int32_t live_face_count = 0;

Face* NewFace() {
    Face* f = static_cast<Face*>(PoolAllocate(sizeof(Face), "face"));
    std::memset(f, 0, sizeof(Face));
    ++live_face_count;
    return f;
}

Face* CloneFace(const Face* f) {
    Face* copy = NewFace();
    *copy = *f;
    copy->merged_into = nullptr;
    copy->pieces[0] = nullptr;
    copy->pieces[1] = nullptr;
    copy->winding = nullptr;
    return copy;
}

void DeleteFace(Face* f) {
    if (f->winding != nullptr) {
        FreeWinding(f->winding);
    }
    PoolFree(f);
    --live_face_count;
}
