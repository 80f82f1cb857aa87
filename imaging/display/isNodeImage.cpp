#include "imaging/display/isNodeImage.h"

#include "engine/Texture2D.h"
#include "imaging/display/isWindowing.h"

namespace isImageSDK {

isNodeImage* isNodeImage::create() {
    auto* n = new isNodeImage();
    n->setFlippedY(true);  // texture row 0 at the slice's row 0
    n->autorelease();
    return n;
}

isNodeImage::~isNodeImage() {
    engine::safeRelease(clut);
    engine::safeRelease(sourceFilter);
}

void isNodeImage::setClut(isClut* c) {
    if (c == clut) return;
    if (c) {
        c->retain();
        c->autoUpdate = false;
    }
    engine::safeRelease(clut);
    clut = c;
    onClutChanged();
}

void isNodeImage::setSourceFilter(isImageFilter* filter) {
    if (filter != sourceFilter) {
        if (filter) filter->retain();
        engine::safeRelease(sourceFilter);
        sourceFilter = filter;
    }
    sourceDirty = true;
    setNeedsRedraw();
}

void isNodeImage::onWindowChanged() {
    dirty = true;
    setNeedsRedraw();
}

void isNodeImage::onClutChanged() {
    dirty = true;
    setNeedsRedraw();
}

void isNodeImage::setImage(isSliceInfo* slice) {
    image = slice;
    frame = 0;
    if (!slice) {
        setPlaneScale(0.0001f, 0.0001f);
        return;
    }
    if (!slice->loaded.load()) {
        setPlaneScale(0.0001f, 0.0001f);
        return;
    }
    if (!buildTexture()) return;
    setPlaneScale(slice->spacingX, slice->spacingY);
    setModelMatrix(slice->matrix);
}

bool isNodeImage::setFrame(int f) {
    if (!image || f < 0 || f >= std::max<int>(1, image->frames)) return false;
    frame = f;
    refreshTexture();
    framePending = true;
    return true;
}

void isNodeImage::refreshTexture() {
    if (image && image->loaded.load()) buildTexture();
}

bool isNodeImage::buildTexture() { return buildRGBTexture(); }

bool isNodeImage::buildRGBTexture() {
    if (!image || !clut || image->columns <= 0 || image->rows <= 0) return false;
    rgb.resize(static_cast<size_t>(image->columns) * image->rows * 3);
    if (!windowToRGB(*image, frame, *clut, rgb.data())) return false;
    putTexture(static_cast<int>(engine::Texture2D::PixelFormat::RGB888), image->columns, image->rows, rgb.data());
    return true;
}

void isNodeImage::putTexture(int format, int width, int height, const void* pixels) {
    const auto fmt = static_cast<engine::Texture2D::PixelFormat>(format);
    engine::Texture2D* t = texture_;
    if (t && t->getPixelFormat() == fmt && t->getPixelsWide() == width && t->getPixelsHigh() == height) {
        t->updateData(pixels);
    } else {
        t = engine::Texture2D::createWithData(fmt, width, height, pixels);
        if (!t) return;
        setTexture(t);
    }
    setTextureRect(engine::Rect(0, 0, static_cast<float>(width), static_cast<float>(height)));
    setNeedsRedraw();
}

void isNodeImage::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    if (!isVisible()) return;
    if (sourceFilter && (sourceDirty || sourceFilter->isStale() || sourceFilter->isContentStale())) {
        isImageData* out = sourceFilter->getOutputImage();
        setImage(out ? out->getSlice(0) : nullptr);
        sourceDirty = false;
        dirty = false;
    } else if (dirty) {
        // A window or palette change: the same frame again, placed as before.
        if (image && image->loaded.load() && buildTexture()) {
            setPlaneScale(image->spacingX, image->spacingY);
            setModelMatrix(image->matrix);
        }
        dirty = false;
    }
    framePending = false;
    isNodeSprite::visit(renderer, parentTransform);
}

}  // namespace isImageSDK
