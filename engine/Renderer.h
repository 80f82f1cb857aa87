// Renderer: the command queue of one camera pass, and the GL state helpers of draw code.
//
// During a pass, Node::visit calls draw(), which queues commands with addCommand(globalZ,
// fn). When the pass ends the queue is sorted by global z-order (stable, so the tree order
// holds among equals) and run. A command is a plain function that issues GL calls; it finds
// the pass's matrices here (getViewProjection) and draws through the helpers below.
//
// Helpers:
//   drawQuads(texture, program, blend, vertices, count)   textured quads, batched across
//        consecutive sprites with the same texture, program and blend function
//   drawArrays(mode, program, vertices, count, mvp)        plain draw of coloured vertices
//   flush()                                                draws the pending quad batch
//   pushScissor(rect in world space, transform) / popScissor()
//        nested clipping: each level is intersected with the one outside it. Clipping
//        nodes queue these as commands around their children (ScissorNode).
//   setBlend(func), setLineWidth(px), setLineStipple(factor, pattern) (pattern 0 = off)
//
// Statistics: draw calls and vertices of the last frame (getDrawCalls, getDrawnVertices).
//
// warmUpTextureDraws(): draws one hidden quad for each texture format pictures and labels
// use, square and not, so that a driver that builds its shader variants lazily (Mesa's
// llvmpipe compiles one per format and size class, 100-250 ms each on a busy machine) does
// it once at start-up rather than in the frame that shows the first picture. The director
// calls it when it gets its window, before the first frame clears the buffer.
#pragma once

#include "engine/Math.h"
#include "engine/Types.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

class Camera;
class GLProgram;
class Texture2D;

// Vertex of textured, coloured geometry: position, colour (bytes), texture coordinates.
struct V3F_C4B_T2F {
    Vec3 pos;
    Color4B color;
    float u = 0, v = 0;
};

class Renderer {
public:
    Renderer() = default;

    // Pass control (the director calls these).
    void beginPass(Camera* camera, const Mat4& viewProjection, int viewportWidth, int viewportHeight);
    void endPass();  // sorts and runs the queued commands
    Camera* getVisitingCamera() const { return camera_; }
    const Mat4& getViewProjection() const { return viewProjection_; }
    void resetStatistics() { drawCalls_ = 0; drawnVertices_ = 0; }

    void addCommand(float globalZ, std::function<void()> fn);

    void drawQuads(Texture2D* texture, GLProgram* program, BlendFunc blend, const V3F_C4B_T2F* quads, size_t quadCount);
    // mode: GL_TRIANGLES, GL_LINES, GL_POINTS... Vertices already in world space; mvp maps them.
    void drawArrays(unsigned mode, GLProgram* program, const V3F_C4B_T2F* vertices, size_t count, const Mat4& mvp,
                    Texture2D* texture = nullptr);
    void flush();
    void warmUpTextureDraws();

    void pushScissor(const Rect& localRect, const Mat4& nodeToWorld);
    void popScissor();
    bool isScissorActive() const { return !scissors_.empty(); }

    void setBlend(BlendFunc blend);
    void setLineWidth(float pixels);
    void setLineStipple(int factor, std::uint16_t pattern);

    unsigned getDrawCalls() const { return drawCalls_; }
    unsigned getDrawnVertices() const { return drawnVertices_; }
    // Counts a draw made by custom GL code.
    void addDrawStatistics(unsigned calls, unsigned vertices) { drawCalls_ += calls; drawnVertices_ += vertices; }

private:
    struct Command {
        float z;
        std::uint64_t order;
        std::function<void()> fn;
    };
    struct ScissorBox {
        int x, y, w, h;
    };
    void applyScissor();

    Camera* camera_ = nullptr;
    Mat4 viewProjection_;
    int viewportWidth_ = 0, viewportHeight_ = 0;
    std::vector<Command> commands_;
    std::uint64_t nextOrder_ = 0;
    std::vector<ScissorBox> scissors_;

    std::vector<V3F_C4B_T2F> batch_;
    Texture2D* batchTexture_ = nullptr;
    GLProgram* batchProgram_ = nullptr;
    BlendFunc batchBlend_;
    std::vector<std::uint16_t> quadIndices_;

    unsigned drawCalls_ = 0, drawnVertices_ = 0;
};

}  // namespace engine
