// DrawNode: immediate geometry in the node's space: points, lines, rectangles, polygons,
// circles. Shapes accumulate until clear().
//
//   drawPoint(p, sizePx, colour)         drawPoints(points, sizePx, colour)
//   drawLine(a, b, colour)               drawRect(origin, destination, colour) (outline)
//   drawSolidRect(origin, dest, colour)  drawPolygon(points, fill, borderWidth, borderColour)
//   drawCircle(centre, radius, segments, colour) (outline)   drawSolidCircle(...)
//   drawTriangle(a, b, c, colour)        (filled)
// Lines use setLineWidth (pixels) and setLineStipple(factor, pattern) (pattern 0 = solid);
// 3D positions are accepted by the *3D variants for nodes placed in a 3D world.
// A filled polygon must be convex (it is drawn as a fan).
#pragma once

#include "engine/Node.h"
#include "engine/Renderer.h"

#include <vector>

namespace engine {

class DrawNode : public Node {
public:
    static DrawNode* create();

    void drawPoint(Vec2 p, float sizePx, const Color4F& color);
    void drawPoints(const std::vector<Vec2>& points, float sizePx, const Color4F& color);
    void drawLine(Vec2 a, Vec2 b, const Color4F& color) { drawLine3D({a.x, a.y, 0}, {b.x, b.y, 0}, color); }
    void drawLine3D(Vec3 a, Vec3 b, const Color4F& color);
    void drawRect(Vec2 origin, Vec2 dest, const Color4F& color);
    void drawSolidRect(Vec2 origin, Vec2 dest, const Color4F& color);
    void drawPolygon(const std::vector<Vec2>& points, const Color4F& fill, float borderWidth, const Color4F& border);
    void drawCircle(Vec2 centre, float radius, int segments, const Color4F& color);
    void drawSolidCircle(Vec2 centre, float radius, int segments, const Color4F& color);
    void drawTriangle(Vec2 a, Vec2 b, Vec2 c, const Color4F& color);
    void clear();

    void setLineWidth(float px) { lineWidth_ = px; setNeedsRedraw(); }
    float getLineWidth() const { return lineWidth_; }
    void setLineStipple(int factor, std::uint16_t pattern) { stippleFactor_ = factor; stipplePattern_ = pattern; setNeedsRedraw(); }
    void setBlendFunc(BlendFunc b) { blend_ = b; }

    size_t triangleVertexCount() const { return triangles_.size(); }
    size_t lineVertexCount() const { return lines_.size(); }
    size_t pointCount() const { return points_.size(); }

    void draw(Renderer* renderer, const Mat4& transform) override;

private:
    static V3F_C4B_T2F vertex(Vec3 p, const Color4F& c, float u = 0);
    std::vector<V3F_C4B_T2F> triangles_, lines_, points_;
    float lineWidth_ = 1;
    int stippleFactor_ = 0;
    std::uint16_t stipplePattern_ = 0;
    BlendFunc blend_ = kAlphaNonPremultiplied;
};

}  // namespace engine
