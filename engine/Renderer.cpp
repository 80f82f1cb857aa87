/*
 * Collects a pass's draw commands, sorts them by global z and runs them, batching textured quads
 * that share a texture, program and blend into one indexed draw. beginPass records the camera,
 * view-projection and viewport size and clears the queue; addCommand queues; endPass runs the
 * queue, flushes, pops any scissors left over and turns line stipple off. Direct draws and scissor
 * changes flush the pending batch first, so quads queued earlier are drawn earlier and under the
 * clip they were queued with.
 */
#include "engine/Renderer.h"

#include "engine/Camera.h"
#include "engine/GL.h"
#include "engine/GLProgram.h"
#include "engine/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace engine {

namespace {
// Quad 15999 uses vertex indices up to 63999, which still fit the 65535 range of unsigned short
// indices.
constexpr size_t kMaxBatchQuads = 16000;  // 16-bit indices

// Binding buffer 0 makes the attribute pointers client memory addresses; the stride is the size of
// one vertex struct.
void setVertexPointers(const V3F_C4B_T2F* v) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLProgram::kAttribPosition);
    glEnableVertexAttribArray(GLProgram::kAttribColor);
    glEnableVertexAttribArray(GLProgram::kAttribTexCoord);
    const char* base = reinterpret_cast<const char*>(v);
    glVertexAttribPointer(GLProgram::kAttribPosition, 3, GL_FLOAT, GL_FALSE, sizeof(V3F_C4B_T2F),
                          base + offsetof(V3F_C4B_T2F, pos));
    glVertexAttribPointer(GLProgram::kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(V3F_C4B_T2F),
                          base + offsetof(V3F_C4B_T2F, color));
    glVertexAttribPointer(GLProgram::kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, sizeof(V3F_C4B_T2F),
                          base + offsetof(V3F_C4B_T2F, u));
}
}  // namespace

void Renderer::beginPass(Camera* camera, const Mat4& vp, int w, int h) {
    camera_ = camera;
    viewProjection_ = vp;
    viewportWidth_ = w;
    viewportHeight_ = h;
    commands_.clear();
    nextOrder_ = 0;
}

void Renderer::addCommand(float globalZ, std::function<void()> fn) {
    commands_.push_back(Command{globalZ, nextOrder_++, std::move(fn)});
}

void Renderer::endPass() {
    // stable_sort keeps commands with equal z in the order they were added, so two commands at z 0
    // run in queue order.
    std::stable_sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) { return a.z < b.z; });
    std::vector<Command> run;
    // Swapping the queue out first means a command that calls addCommand pushes into the now-empty
    // list, not into the vector being walked.
    run.swap(commands_);
    for (auto& c : run) c.fn();
    flush();
    while (!scissors_.empty()) popScissor();
    setLineStipple(0, 0);
    camera_ = nullptr;
}

void Renderer::drawQuads(Texture2D* texture, GLProgram* program, BlendFunc blend, const V3F_C4B_T2F* quads,
                         size_t quadCount) {
    // A texture whose name is 0 has no GL texture behind it, so nothing is queued.
    if (!texture || !program || texture->getName() == 0 || quadCount == 0) return;
    // batch_ holds four vertices per quad. The batch is drawn first when its texture, program or
    // blend differs, or when it would grow past kMaxBatchQuads: 15998 queued quads plus 5 new ones
    // gives 16003, so the 15998 are drawn before the 5 are added.
    if (texture != batchTexture_ || program != batchProgram_ || !(blend == batchBlend_) ||
        batch_.size() / 4 + quadCount > kMaxBatchQuads)
        flush();
    batchTexture_ = texture;
    batchProgram_ = program;
    batchBlend_ = blend;
    batch_.insert(batch_.end(), quads, quads + quadCount * 4);
}

// Draws one quad from each of three pixel formats at sides 2 and 3, so the GL driver prepares each
// texture variant now rather than during the first real frame.
void Renderer::warmUpTextureDraws() {
    if (!Texture2D::isGLAvailable()) return;
    GLProgram* program = GLProgramCache::getInstance()->getProgram(GLProgramCache::kPositionTextureColor);
    if (!program) return;
    const Mat4 savedViewProjection = viewProjection_;
    // With an identity view-projection the corner coordinates are normalized device coordinates,
    // so -1 to -0.99 is a sliver at the bottom left of the viewport.
    viewProjection_ = Mat4();
    const Texture2D::PixelFormat formats[] = {Texture2D::PixelFormat::RGB888, Texture2D::PixelFormat::RGBA8888,
                                              Texture2D::PixelFormat::LuminanceAlpha88};
    const std::uint8_t pixels[3 * 3 * 4] = {};
    // A tiny, fully transparent quad in a corner of the back buffer: it changes no pixel.
    V3F_C4B_T2F quad[4];
    const float corners[4][2] = {{-1, -1}, {-0.99f, -1}, {-1, -0.99f}, {-0.99f, -0.99f}};
    for (int k = 0; k < 4; ++k) {
        quad[k].pos = {corners[k][0], corners[k][1], 0};
        quad[k].color = Color4B(255, 255, 255, 0);
        // u and v come from the bits of k: k 0 gives (0,0), 1 gives (1,0), 2 gives (0,1) and 3
        // gives (1,1), matching the order of the corners.
        quad[k].u = static_cast<float>(k & 1);
        quad[k].v = static_cast<float>(k >> 1);
    }
    for (Texture2D::PixelFormat format : formats)
        for (int side : {2, 3}) {  // power-of-two and other sizes are separate variants
            auto* texture = new Texture2D();
            if (texture->initWithData(format, side, side, pixels)) {
                drawQuads(texture, program, kAlphaNonPremultiplied, quad, 1);
                // The batch holds a plain texture pointer, so it is drawn before release can
                // delete the texture.
                flush();
            }
            texture->release();
        }
    // Blocks until GL has carried out the draws before the saved matrix is put back.
    glFinish();
    viewProjection_ = savedViewProjection;
}

void Renderer::flush() {
    if (batch_.empty()) return;
    size_t quads = batch_.size() / 4;
    // The shared index list grows once to at least kMaxBatchQuads quads of six indices each and is
    // reused after that.
    if (quadIndices_.size() < quads * 6) {
        size_t have = quadIndices_.size() / 6;
        for (size_t q = have; q < std::max(quads, kMaxBatchQuads); ++q) {
            auto b = static_cast<std::uint16_t>(q * 4);
            // Two triangles per quad, (b, b+1, b+2) and (b+2, b+1, b+3); for quad 2, b is 8,
            // giving 8, 9, 10, 10, 9, 11.
            for (std::uint16_t i : {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2),
                                    static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 1),
                                    static_cast<std::uint16_t>(b + 3)})
                quadIndices_.push_back(i);
        }
    }
    batchProgram_->use();
    batchProgram_->setUniform("u_MVPMatrix", viewProjection_);
    batchProgram_->setUniform("u_texture", 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, batchTexture_->getName());
    setBlend(batchBlend_);
    setVertexPointers(batch_.data());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(quads * 6), GL_UNSIGNED_SHORT, quadIndices_.data());
    drawCalls_ += 1;
    drawnVertices_ += static_cast<unsigned>(quads * 6);
    batch_.clear();
    batchTexture_ = nullptr;
    batchProgram_ = nullptr;
}

void Renderer::drawArrays(unsigned mode, GLProgram* program, const V3F_C4B_T2F* vertices, size_t count,
                          const Mat4& mvp, Texture2D* texture) {
    // Queued quads are drawn first so that they stay beneath this draw.
    flush();
    if (!program || count == 0) return;
    program->use();
    program->setUniform("u_MVPMatrix", mvp);
    if (texture) {
        program->setUniform("u_texture", 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture->getName());
    }
    if (mode == GL_POINTS) glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    setVertexPointers(vertices);
    glDrawArrays(mode, 0, static_cast<GLsizei>(count));
    if (mode == GL_POINTS) glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    drawCalls_ += 1;
    drawnVertices_ += static_cast<unsigned>(count);
}

void Renderer::pushScissor(const Rect& r, const Mat4& nodeToWorld) {
    flush();
    // Each rect corner is taken to normalized device coordinates and then to viewport pixels with
    // the origin at the bottom left, as glScissor expects: ndc.x 0 with a width of 800 gives px
    // 400. The box is the bounds of the four results.
    Mat4 m = viewProjection_ * nodeToWorld;
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (Vec2 c : {Vec2(r.getMinX(), r.getMinY()), Vec2(r.getMaxX(), r.getMinY()), Vec2(r.getMinX(), r.getMaxY()),
                   Vec2(r.getMaxX(), r.getMaxY())}) {
        Vec3 ndc = m.transformPoint({c.x, c.y, 0});
        float px = (ndc.x + 1) * 0.5f * static_cast<float>(viewportWidth_);
        float py = (ndc.y + 1) * 0.5f * static_cast<float>(viewportHeight_);
        x0 = std::min(x0, px);
        y0 = std::min(y0, py);
        x1 = std::max(x1, px);
        y1 = std::max(y1, py);
    }
    ScissorBox b{static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)), 0, 0};
    b.w = std::max(0, static_cast<int>(std::lround(x1)) - b.x);
    b.h = std::max(0, static_cast<int>(std::lround(y1)) - b.y);
    // A nested scissor is intersected with the one enclosing it; a box (0,0,100,100) inside
    // (50,50,100,100) becomes (50,50,50,50), and boxes that do not overlap give a size of zero.
    if (!scissors_.empty()) {
        const ScissorBox& o = scissors_.back();
        int nx0 = std::max(b.x, o.x), ny0 = std::max(b.y, o.y);
        int nx1 = std::min(b.x + b.w, o.x + o.w), ny1 = std::min(b.y + b.h, o.y + o.h);
        b = {nx0, ny0, std::max(0, nx1 - nx0), std::max(0, ny1 - ny0)};
    }
    scissors_.push_back(b);
    applyScissor();
}

// Flushing first makes quads queued inside the scissor get clipped by it before the box is
// removed.
void Renderer::popScissor() {
    flush();
    if (!scissors_.empty()) scissors_.pop_back();
    applyScissor();
}

void Renderer::applyScissor() {
    if (scissors_.empty()) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    const ScissorBox& b = scissors_.back();
    glEnable(GL_SCISSOR_TEST);
    glScissor(b.x, b.y, b.w, b.h);
}

void Renderer::setBlend(BlendFunc blend) {
    if (blend == kBlendDisable) {
        glDisable(GL_BLEND);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(blend.src, blend.dst);
    }
}

void Renderer::setLineWidth(float px) { glLineWidth(px); }

void Renderer::setLineStipple(int factor, std::uint16_t pattern) {
    // A factor of 0 or less or a pattern of 0 turns stipple off, which is how endPass resets it.
    if (factor <= 0 || pattern == 0) {
        glDisable(GL_LINE_STIPPLE);
        return;
    }
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(factor, pattern);
}

}  // namespace engine
