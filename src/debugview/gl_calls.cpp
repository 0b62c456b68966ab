// Recording back end of the immediate-mode drawing layer.
#include "debugview/gl_calls.h"

#include <mutex>

namespace zgl {

namespace {

// Appends every drawing call to one process-wide list, guarded by one mutex so that concurrent
// appends cannot corrupt it. Both live in function-local statics, built on first use, so recording
// does not depend on the order in which source files initialise their globals.
std::mutex& RecordLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Call>& Recorded() {
    static std::vector<Call> calls;
    return calls;
}

// Operations other than kBegin store the default kPolygon, so the primitive of a Call means
// something only when its op is kBegin.
void Record(Op op, float a, float b, float c, float d, Primitive primitive = Primitive::kPolygon) {
    std::lock_guard<std::mutex> guard(RecordLock());
    Recorded().push_back(Call{op, {a, b, c, d}, primitive});
}

}  // namespace

void Color3f(float red, float green, float blue) {
    Record(Op::kColor3f, red, green, blue, 0.0f);
}

void Color4f(float red, float green, float blue, float alpha) {
    Record(Op::kColor4f, red, green, blue, alpha);
}

void Begin(Primitive primitive) {
    Record(Op::kBegin, 0.0f, 0.0f, 0.0f, 0.0f, primitive);
}

void Vertex3f(float x, float y, float z) {
    Record(Op::kVertex3f, x, y, z, 0.0f);
}

void End() {
    Record(Op::kEnd, 0.0f, 0.0f, 0.0f, 0.0f);
}

void Flush() {
    Record(Op::kFlush, 0.0f, 0.0f, 0.0f, 0.0f);
}

const std::vector<Call>& RecordedCalls() {
    return Recorded();
}

void ClearRecordedCalls() {
    std::lock_guard<std::mutex> guard(RecordLock());
    Recorded().clear();
}

}  // namespace zgl
