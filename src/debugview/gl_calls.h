// A small immediate-mode drawing layer of our own with the operations the GL polygon drawing uses.
// There is no drawing context in this system, so the back end records the calls; tests (and a
// developer at a debugger) can see what would have been drawn.
#pragma once

#include <vector>

namespace zgl {

enum class Primitive { kLineLoop, kPolygon };

enum class Op { kColor3f, kColor4f, kBegin, kVertex3f, kEnd, kFlush };

// One recorded call: the operation, its float arguments (unused ones are 0) and, for kBegin, the
// primitive.
struct Call {
    Op op;
    float args[4];
    Primitive primitive;
};

void Color3f(float red, float green, float blue);
void Color4f(float red, float green, float blue, float alpha);
void Begin(Primitive primitive);
void Vertex3f(float x, float y, float z);
void End();
void Flush();

// The calls recorded since the last ClearRecordedCalls, in order.
const std::vector<Call>& RecordedCalls();
void ClearRecordedCalls();

}  // namespace zgl
