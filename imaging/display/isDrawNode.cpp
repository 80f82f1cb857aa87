/*
 * Collects triangles, points and line segments in world millimetres and draws them through direct
 * GL calls. Every drawing call converts its colour with vertex and goes through append, which
 * grows the buffer, marks it dirty and asks for a redraw. draw then queues a render command, and
 * when that command runs, drawBuffer uploads any dirty buffer to its VBO, points the attributes at
 * the VBO or at client memory, and issues one glDrawArrays for each non-empty buffer. isNodeLine
 * has no VBOs and hands a copy of its array to the renderer's drawArrays.
 */
#include "imaging/display/isDrawNode.h"

#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/Texture2D.h"

#include <cmath>
#include <cstddef>

namespace isImageSDK {

using engine::Color4B;
using engine::Color4F;
using engine::V3F_C4B_T2F;
using engine::Vec3;

namespace {

V3F_C4B_T2F vertex(Vec3 p, const Color4F& c, float u = 0) {
    V3F_C4B_T2F v;
    v.pos = p;
    auto b = [](float f) { return static_cast<uint8_t>(std::lround(std::fmin(1.0f, std::fmax(0.0f, f)) * 255.0f)); };
    v.color = Color4B(b(c.r), b(c.g), b(c.b), b(c.a));
    v.u = u;
    return v;
}

// With a VBO bound, base is null, so each pointer is a byte offset into that buffer; without one,
// base is the client array itself. Colour bytes are normalised (GL_TRUE), so 255 reaches the
// shader as 1.0.
void setPointers(const char* base) {
    using engine::GLProgram;
    glEnableVertexAttribArray(GLProgram::kAttribPosition);
    glEnableVertexAttribArray(GLProgram::kAttribColor);
    glEnableVertexAttribArray(GLProgram::kAttribTexCoord);
    glVertexAttribPointer(GLProgram::kAttribPosition, 3, GL_FLOAT, GL_FALSE, sizeof(V3F_C4B_T2F),
                          base + offsetof(V3F_C4B_T2F, pos));
    glVertexAttribPointer(GLProgram::kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(V3F_C4B_T2F),
                          base + offsetof(V3F_C4B_T2F, color));
    glVertexAttribPointer(GLProgram::kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, sizeof(V3F_C4B_T2F),
                          base + offsetof(V3F_C4B_T2F, u));
}

}  // namespace

isDrawNode* isDrawNode::create() {
    auto* n = new isDrawNode();
    if (!n->init()) {
        delete n;
        return nullptr;
    }
    n->autorelease();
    return n;
}

bool isDrawNode::init() {
    // Each array is sized to its initial capacity up front. Without GL no VBO is made, vbo stays
    // 0, and drawBuffer draws from client memory instead.
    const int initial[3] = {512, 64, 256};
    for (int i = 0; i < 3; ++i) {
        buffers[i].capacity = initial[i];
        buffers[i].vertices.resize(static_cast<size_t>(initial[i]));
        if (engine::Texture2D::isGLAvailable()) glGenBuffers(1, &buffers[i].vbo);
    }
    return true;
}

isDrawNode::~isDrawNode() {
    for (Buffer& b : buffers)
        if (b.vbo && engine::Texture2D::isGLAvailable()) glDeleteBuffers(1, &b.vbo);
}

void isDrawNode::append(int which, const V3F_C4B_T2F* v, int k) {
    Buffer& b = buffers[which];
    // Growth adds max(capacity, k), so the array at least doubles and always fits the batch.
    // Capacity 64 with count 63 and k 2 becomes 128, while capacity 64 with count 0 and k 200
    // becomes 264. Entries past count are never drawn, because glDrawArrays stops at count.
    if (b.capacity < b.count + k) {
        b.capacity += std::max(b.capacity, k);
        b.vertices.resize(static_cast<size_t>(b.capacity));
    }
    for (int i = 0; i < k; ++i) b.vertices[static_cast<size_t>(b.count + i)] = v[i];
    b.count += k;
    b.dirty = true;
    setNeedsRedraw();
}

void isDrawNode::drawPoint(Vec3 p, float size, const Color4F& c) {
    const V3F_C4B_T2F v = vertex(p, c, size);
    append(1, &v, 1);
}

void isDrawNode::drawLine(Vec3 a, Vec3 b, const Color4F& c) {
    const V3F_C4B_T2F v[2] = {vertex(a, c), vertex(b, c)};
    append(2, v, 2);
}

void isDrawNode::drawTriangle(Vec3 a, Vec3 b, Vec3 c, const Color4F& col) {
    const V3F_C4B_T2F v[3] = {vertex(a, col), vertex(b, col), vertex(c, col)};
    append(0, v, 3);
}

// GL_LINES needs both ends of every edge, so count points give 2·count vertices, and the modulo
// closes the outline: with 3 points the pairs are (0,1), (1,2) and (2,0).
void isDrawNode::drawPolygon(const Vec3* p, int count, const Color4F& c) {
    if (!p || count < 2) return;
    std::vector<V3F_C4B_T2F> v;
    v.reserve(static_cast<size_t>(2 * count));
    for (int i = 0; i < count; ++i) {
        v.push_back(vertex(p[i], c));
        v.push_back(vertex(p[(i + 1) % count], c));
    }
    append(2, v.data(), static_cast<int>(v.size()));
}

void isDrawNode::drawEllipse(Vec3 centre, Vec3 axisU, Vec3 axisV, float radius, float startAngle, float scaleU,
                             float scaleV, const Color4F& c) {
    Vec3 pts[51];
    // t runs from startAngle to startAngle + 2π in 50 steps, so point 50 lands on point 0 and the
    // closing segment drawPolygon adds has zero length.
    for (int i = 0; i <= 50; ++i) {
        const float t = startAngle + static_cast<float>(i) * 2.0f * 3.1415927f / 50.0f;
        pts[i] = centre + (axisU * (scaleU * std::cos(t)) + axisV * (scaleV * std::sin(t))) * radius;
    }
    drawPolygon(pts, 51, c);
}

void isDrawNode::clear() {
    // Counts drop to zero, but the arrays and their capacities stay allocated; dashed is left
    // unchanged.
    for (Buffer& b : buffers) b.count = 0;
    buffers[2].dirty = true;
    lineWidth = 4;
    setNeedsRedraw();
}

void isDrawNode::drawBuffer(engine::Renderer* renderer, int which, unsigned mode, const engine::Mat4& mvp) {
    Buffer& b = buffers[which];
    // An empty buffer binds and draws nothing. The renderer is flushed first so its batched draws
    // reach GL before these direct calls. GL_POINTS uses the point program and every other mode
    // uses the position-colour program.
    if (b.count == 0) return;
    engine::GLProgramCache* cache = engine::GLProgramCache::getInstance();
    engine::GLProgram* program =
        cache->getProgram(mode == GL_POINTS ? engine::GLProgramCache::kPoint : engine::GLProgramCache::kPositionColor);
    if (!program) return;
    renderer->flush();
    program->use();
    program->setUniform("u_MVPMatrix", mvp);
    const char* base = reinterpret_cast<const char*>(b.vertices.data());
    if (b.vbo) {
        glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
        if (b.dirty)
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(b.capacity * sizeof(V3F_C4B_T2F)), b.vertices.data(),
                         GL_DYNAMIC_DRAW);
        base = nullptr;
    }
    b.dirty = false;
    setPointers(base);
    if (mode == GL_POINTS) glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glDrawArrays(mode, 0, b.count);
    if (mode == GL_POINTS) glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    renderer->addDrawStatistics(1, static_cast<unsigned>(b.count));
}

void isDrawNode::draw(engine::Renderer* renderer, const engine::Mat4& transform) {
    // mvp is computed now and captured by value, but this is captured as well, so the buffers are
    // read when the command runs and the node must still exist at that point. Triangles draw
    // first, then points, then lines, and line width and stipple are reset to 1 and off
    // afterwards.
    if (buffers[0].count == 0 && buffers[1].count == 0 && buffers[2].count == 0) return;
    const engine::Mat4 mvp = renderer->getViewProjection() * transform;
    renderer->addCommand(globalZOrder_, [this, renderer, mvp] {
        renderer->setBlend(engine::kAlphaPremultiplied);
        drawBuffer(renderer, 0, GL_TRIANGLES, mvp);
        drawBuffer(renderer, 1, GL_POINTS, mvp);
        if (buffers[2].count > 0) {
            renderer->setLineWidth(static_cast<float>(lineWidth));
            if (dashed) renderer->setLineStipple(2, 0x5555);
            drawBuffer(renderer, 2, GL_LINES, mvp);
            renderer->setLineStipple(0, 0);
            renderer->setLineWidth(1);
        }
    });
}

isNodeLine* isNodeLine::create() {
    auto* n = new isNodeLine();
    n->autorelease();
    return n;
}

void isNodeLine::addLine(Vec3 a, Vec3 b, const Color4F& c) {
    vertices.push_back(vertex(a, c));
    vertices.push_back(vertex(b, c));
    setNeedsRedraw();
}

void isNodeLine::clearLines() {
    vertices.clear();
    setNeedsRedraw();
}

void isNodeLine::draw(engine::Renderer* renderer, const engine::Mat4& transform) {
    if (vertices.empty()) return;
    engine::GLProgram* program = engine::GLProgramCache::getInstance()->getProgram(engine::GLProgramCache::kPositionColor);
    if (!program) return;
    const engine::Mat4 mvp = renderer->getViewProjection() * transform;
    // The vertices are copied into the command, so an addLine or clearLines before it runs does
    // not change this frame's lines; blending here is non-premultiplied, unlike isDrawNode.
    renderer->addCommand(globalZOrder_, [this, renderer, program, mvp, v = vertices] {
        renderer->setBlend(engine::kAlphaNonPremultiplied);
        renderer->setLineWidth(static_cast<float>(lineWidth));
        renderer->drawArrays(GL_LINES, program, v.data(), v.size(), mvp);
        renderer->setLineWidth(1);
    });
}

}  // namespace isImageSDK
