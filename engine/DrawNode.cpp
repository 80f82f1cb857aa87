/*
 * Collects shapes as vertex lists for triangles, line segments and points in the node's space, and
 * submits them as one render command per draw. Outlines, solid rectangles, polygons and circles
 * are built from drawTriangle and drawLine3D, and each of those, like the point functions, marks
 * the node for redraw. draw copies the lists with the node's displayed opacity applied and
 * captures the model-view-projection. The resulting command makes at most three drawArrays calls,
 * then sets the line width and stipple back afterwards.
 */
#include "engine/DrawNode.h"

#include "engine/GL.h"
#include "engine/GLProgram.h"

#include <cmath>

namespace engine {

DrawNode* DrawNode::create() {
    auto* d = new DrawNode();
    d->autorelease();
    return d;
}

V3F_C4B_T2F DrawNode::vertex(Vec3 p, const Color4F& c, float u) {
    V3F_C4B_T2F v;
    v.pos = p;
    v.color = c.toBytes();
    // The point size in pixels is carried in u; other vertices leave it at 0.
    v.u = u;
    return v;
}

void DrawNode::drawPoint(Vec2 p, float size, const Color4F& c) {
    points_.push_back(vertex({p.x, p.y, 0}, c, size));
    setNeedsRedraw();
}

void DrawNode::drawPoints(const std::vector<Vec2>& ps, float size, const Color4F& c) {
    for (Vec2 p : ps) points_.push_back(vertex({p.x, p.y, 0}, c, size));
    setNeedsRedraw();
}

void DrawNode::drawLine3D(Vec3 a, Vec3 b, const Color4F& c) {
    lines_.push_back(vertex(a, c));
    lines_.push_back(vertex(b, c));
    setNeedsRedraw();
}

void DrawNode::drawRect(Vec2 o, Vec2 d, const Color4F& c) {
    // An outline is a polygon with a fully transparent fill, so only its four border lines are
    // added. dest is the corner opposite origin.
    drawPolygon({o, {d.x, o.y}, d, {o.x, d.y}}, Color4F(0, 0, 0, 0), 1, c);
}

void DrawNode::drawSolidRect(Vec2 o, Vec2 d, const Color4F& c) {
    // Two triangles sharing the origin–dest diagonal cover the rectangle.
    drawTriangle(o, {d.x, o.y}, d, c);
    drawTriangle(o, d, {o.x, d.y}, c);
}

void DrawNode::drawTriangle(Vec2 a, Vec2 b, Vec2 c, const Color4F& col) {
    triangles_.push_back(vertex({a.x, a.y, 0}, col));
    triangles_.push_back(vertex({b.x, b.y, 0}, col));
    triangles_.push_back(vertex({c.x, c.y, 0}, col));
    setNeedsRedraw();
}

void DrawNode::drawPolygon(const std::vector<Vec2>& pts, const Color4F& fill, float borderWidth, const Color4F& border) {
    // Fewer than two points draw nothing. Two points with a border add the same segment twice,
    // once in each direction.
    if (pts.size() < 2) return;
    // A fan from pts[0]: five points give triangles (0,1,2), (0,2,3) and (0,3,4). A zero-alpha
    // fill is skipped.
    if (fill.a > 0 && pts.size() >= 3)
        for (size_t i = 1; i + 1 < pts.size(); ++i) drawTriangle(pts[0], pts[i], pts[i + 1], fill);
    // borderWidth only switches the outline on; lines are drawn at the node's line width. The
    // modulo joins the last point back to the first.
    if (borderWidth > 0 && border.a > 0)
        for (size_t i = 0; i < pts.size(); ++i) drawLine(pts[i], pts[(i + 1) % pts.size()], border);
}

void DrawNode::drawCircle(Vec2 centre, float r, int segments, const Color4F& c) {
    // At least three segments are used. Points start at angle 0 and go counter-clockwise: 4
    // segments give 0°, 90°, 180° and 270°.
    if (segments < 3) segments = 3;
    std::vector<Vec2> pts;
    for (int i = 0; i < segments; ++i) {
        float t = 2.0f * 3.14159265358979f * static_cast<float>(i) / static_cast<float>(segments);
        pts.push_back({centre.x + r * std::cos(t), centre.y + r * std::sin(t)});
    }
    drawPolygon(pts, Color4F(0, 0, 0, 0), 1, c);
}

void DrawNode::drawSolidCircle(Vec2 centre, float r, int segments, const Color4F& c) {
    if (segments < 3) segments = 3;
    std::vector<Vec2> pts;
    for (int i = 0; i < segments; ++i) {
        float t = 2.0f * 3.14159265358979f * static_cast<float>(i) / static_cast<float>(segments);
        pts.push_back({centre.x + r * std::cos(t), centre.y + r * std::sin(t)});
    }
    // A border width of 0 makes drawPolygon add only the fill fan.
    drawPolygon(pts, c, 0, c);
}

void DrawNode::clear() {
    triangles_.clear();
    lines_.clear();
    points_.clear();
    setNeedsRedraw();
}

void DrawNode::draw(Renderer* renderer, const Mat4& transform) {
    // Empty lists queue no command.
    if (triangles_.empty() && lines_.empty() && points_.empty()) return;
    GLProgramCache* cache = GLProgramCache::getInstance();
    GLProgram* colour = cache->getProgram(GLProgramCache::kPositionColor);
    GLProgram* point = cache->getProgram(GLProgramCache::kPoint);
    // Without both programs, nothing is submitted.
    if (!colour || !point) return;
    Mat4 mvp = renderer->getViewProjection() * transform;
    // Opacity of the node and its parents scales the vertex alpha.
    float alpha = getDisplayedOpacity() / 255.0f;
    auto scaled = [alpha](std::vector<V3F_C4B_T2F> v) {
        if (alpha < 1.0f)
            for (auto& x : v) x.color.a = static_cast<std::uint8_t>(x.color.a * alpha);
        return v;
    };
    // The vertex lists are copied into the command, so later drawPoint or clear calls do not alter
    // a queued command. mvp and the programs are captured now, while line width, stipple and blend
    // are read from the node when the command runs.
    renderer->addCommand(globalZOrder_, [=, this, tri = scaled(triangles_), lin = scaled(lines_), pts = scaled(points_)] {
        // flush is called first so drawing queued earlier is issued before these direct draws.
        renderer->flush();
        renderer->setBlend(blend_);
        if (!tri.empty()) renderer->drawArrays(GL_TRIANGLES, colour, tri.data(), tri.size(), mvp);
        if (!pts.empty()) renderer->drawArrays(GL_POINTS, point, pts.data(), pts.size(), mvp);
        if (!lin.empty()) {
            renderer->setLineWidth(lineWidth_);
            renderer->setLineStipple(stippleFactor_, stipplePattern_);
            renderer->drawArrays(GL_LINES, colour, lin.data(), lin.size(), mvp);
            // Stipple and width go back to 0 and 1 so later commands draw solid 1-pixel lines.
            renderer->setLineStipple(0, 0);
            renderer->setLineWidth(1);
        }
    });
}

}  // namespace engine
