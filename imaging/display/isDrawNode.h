// Immediate-mode drawing in the 3D world (millimetres) for measurements and cross lines.
//
// isDrawNode keeps three vertex buffers (triangles, points, lines), each mirrored in one
// persistent GPU buffer that is uploaded only after it changed. Vertices are 24 bytes:
// position, RGBA bytes, texture coordinates (u = point size for points). Lines are drawn
// `lineWidth` pixels wide, stippled (factor 2, pattern 0x5555) when `dashed`.
//
// isNodeLine is the lighter form the cross lines use: one array of coloured segments,
// drawn straight from memory as GL_LINES.
#pragma once

#include "engine/Node.h"
#include "engine/Renderer.h"

#include <vector>

namespace isImageSDK {

class isDrawNode : public engine::Node {
public:
    static isDrawNode* create();
    bool init() override;
    ~isDrawNode() override;

    void drawPoint(engine::Vec3 position, float pointSize, const engine::Color4F& colour);
    void drawLine(engine::Vec3 from, engine::Vec3 to, const engine::Color4F& colour);
    void drawTriangle(engine::Vec3 a, engine::Vec3 b, engine::Vec3 c, const engine::Color4F& colour);
    // Closed outline: count segments, the last one back to the first point.
    void drawPolygon(const engine::Vec3* points, int count, const engine::Color4F& colour);
    // 51 points round the ellipse centre + radius (scaleU cos t axisU + scaleV sin t axisV).
    void drawEllipse(engine::Vec3 centre, engine::Vec3 axisU, engine::Vec3 axisV, float radius, float startAngle,
                     float scaleU, float scaleV, const engine::Color4F& colour);
    // Empties every buffer; line width back to 4.
    void clear();

    int triangleCount() const { return buffers[0].count; }
    int pointCount() const { return buffers[1].count; }
    int lineVertexCount() const { return buffers[2].count; }
    int capacity(int buffer) const { return buffers[buffer].capacity; }

    void draw(engine::Renderer* renderer, const engine::Mat4& transform) override;

    int32_t lineWidth = 4;
    bool dashed = false;

private:
    struct Buffer {
        std::vector<engine::V3F_C4B_T2F> vertices;  // capacity entries, count used
        int count = 0;
        int capacity = 0;
        bool dirty = true;
        unsigned vbo = 0;
    };
    void append(int which, const engine::V3F_C4B_T2F* v, int k);
    void drawBuffer(engine::Renderer* renderer, int which, unsigned mode, const engine::Mat4& mvp);

    Buffer buffers[3];  // triangles, points, lines
};

class isNodeLine : public engine::Node {
public:
    static isNodeLine* create();

    void addLine(engine::Vec3 from, engine::Vec3 to, const engine::Color4F& colour);
    void clearLines();
    size_t vertexCount() const { return vertices.size(); }

    void draw(engine::Renderer* renderer, const engine::Mat4& transform) override;

    int32_t lineWidth = 4;
    std::vector<engine::V3F_C4B_T2F> vertices;
};

}  // namespace isImageSDK
