/*
 * Shows a slice or a resliced plane of an image volume in a window and reports its state by
 * notifications. Two filters feed the image node: planeFilter picks slices by index along an
 * orientation, resliceFilter cuts along any matrix; planeMode says which is active, and a switch
 * moves the input from one to the other, carrying slab mode and thickness. Changes mark the filter
 * modified and set the node's sourceDirty so it takes new output when it draws. Slice, position,
 * orientation, thickness and window values are posted to the window, replacing pending ones, and
 * slice-loaded, load-progress and statistics requests come back through onNotification. Most calls
 * do nothing until setInput gives an image.
 */
#include "imaging/display/isActorImage.h"

#include "engine/Director.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/UIJson.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isFramePositions.h"
#include "imaging/display/isNodeImageByShader.h"
#include "imaging/display/isOrientation.h"
#include "imaging/display/isRenderWindow.h"
#include "imaging/reslice/isImagePlane.h"
#include "imaging/reslice/isImageReslice2D.h"
#include "imaging/roi/ROIData.h"
#include "imaging/roi/isRegionStatistics.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

isActorImage* isActorImage::create() {
    auto* a = new isActorImage();
    if (!a->init()) {
        delete a;
        return nullptr;
    }
    a->autorelease();
    return a;
}

bool isActorImage::init() {
    if (!isActorObject::init()) return false;
    // The shader node is used unless it cannot be made or reports CPU mode, in which case a plain
    // image node takes its place.
    isNodeImageByShader* gpu = isNodeImageByShader::create();
    if (gpu && !gpu->isCpuMode()) {
        imageNode = gpu;
    } else {
        imageNode = isNodeImage::create();
    }
    if (!imageNode) return false;
    imageNode->setName("image");
    clut = isClut::create();
    if (!clut) return false;
    // The colour table is retained here and released in the destructor.
    clut->retain();
    imageNode->setClut(clut);
    planeFilter = isImagePlane::create();
    resliceFilter = isImageReslice2D::create();
    if (!planeFilter || !resliceFilter) return false;
    // The actor starts in plane mode with planeFilter as the node's source.
    planeMode = true;
    imageNode->setSourceFilter(planeFilter);
    imageNode->setFrameListener([this](int32_t frame) { showFramePosition(frame); });
    addWorldNode(imageNode);
    notificationsOn = true;
    // Slice-loaded notices are observed with this actor as object; the window-related observers
    // are added by attach.
    NSNotificationCenter::getInstance()->addObserver(
        this, this, [this](engine::Ref*, uint32_t id, NSNotificationData* d) { onNotification(static_cast<int32_t>(id), d); },
        NSUI::kNotifySliceLoaded);
    return true;
}

isActorImage::~isActorImage() {
    // release_ runs first so node callbacks that capture this are cleared before the members go.
    release_();
    engine::safeRelease(clut);
    engine::safeRelease(planeFilter);
    engine::safeRelease(resliceFilter);
    engine::safeRelease(input);
}

void isActorImage::release_() {
    if (released) return;
    // The node's target and frame listener are cleared because the listener captures this actor.
    if (imageNode) {
        imageNode->setNotificationTarget(nullptr);
        imageNode->setFrameListener(nullptr);
    }
    isActorObject::release_();
}

void isActorImage::attach(isRenderWindowBase* window) {
    if (renderWindow || !window) return;
    isActorObject::attach(window);
    // The colour table reports to the window; the statistics observer is removed before being
    // added again, and load progress is observed from any object (null).
    clut->notifyTarget = window;
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->removeObserver(NSUI::kNotifyRegionStatistics, this);
    auto handler = [this](engine::Ref*, uint32_t id, NSNotificationData* d) { onNotification(static_cast<int32_t>(id), d); };
    centre->addObserver(this, window, handler, NSUI::kNotifyRegionStatistics);
    centre->addObserver(this, nullptr, handler, NSUI::kNotifyLoadProgress);
    imageNode->setNotificationTarget(window);
}

void isActorImage::setVisible(int v) {
    isActorObject::setVisible(v);
    if (imageNode) imageNode->setVisible(v != 0);
}

isImageFilter* isActorImage::activeFilter() const {
    return planeMode ? static_cast<isImageFilter*>(planeFilter) : static_cast<isImageFilter*>(resliceFilter);
}

void isActorImage::post(int32_t id, const std::string& text, bool replace) {
    if (!notificationsOn) return;
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // With replace, pending posts of the same id to the window are cancelled so only the newest
    // waits.
    if (replace) centre->cancelPosts(this, id, renderWindow);
    centre->postText(this, id, text, renderWindow, false);
}

void isActorImage::setInput(isImageData* volume) {
    if (volume == input) return;
    // The new image is retained before the old is released; both filters lose the old input and
    // plane mode is restored.
    if (volume) volume->retain();
    engine::safeRelease(input);
    input = volume;
    planeFilter->setInputImage(nullptr);
    resliceFilter->setInputImage(nullptr);
    planeMode = true;
    planeFilter->setInputImage(volume);
    imageNode->setSourceFilter(planeFilter);
    if (!volume) {
        setVisible(0);
        return;
    }
    float width = 0, center = 0;
    volume->getDefaultWindow(width, center);
    setWindow(width, center);
    sliceIndex = 0;
    // orientation -1 makes the axial call below count as a change, so slice, orientation post and
    // thickness are all applied.
    orientation = -1;  // setAxial applies everything
    applyOrientation(kPlaneAxial);
    post(NSUI::kNotifyOrientationChanged, "{\"orient\":\"1\"}", true);
}

// A negative count from the filter reads as 0.
int isActorImage::getSliceCount() const { return input ? std::max(0, planeFilter->getSliceCount()) : 0; }

bool isActorImage::isSliceInRange() const {
    // In reslice mode there is no slice index, so it always counts as in range.
    if (!planeMode) return true;
    return sliceIndex >= 0 && sliceIndex < getSliceCount();
}

void isActorImage::setSliceIndex(int i) {
    if (!planeMode) return;
    if (!input) {
        setVisible(0);
        return;
    }
    const int count = getSliceCount();
    // Out of range the image is hidden and sliceIndex keeps its old value: with 40 slices, index
    // 40 hides it.
    if (i < 0 || i >= count) {
        setVisible(0);
        return;
    }
    // Only a different index marks the filter, so setting the same slice again does no reslicing.
    if (i != planeFilter->getSliceIndex()) {
        planeFilter->setSliceIndex(i);
        planeFilter->markModified();
        planeFilter->markContentModified();
        // The filter is brought up to date below (for the loader and the label), so the
        // node must be told to take its new output rather than find it fresh.
        imageNode->sourceDirty = true;
    }
    sliceIndex = i;
    setVisible(1);
    isImageData* out = planeFilter->getOutputImage();
    isSliceInfo* slice = out ? out->getSlice(0) : nullptr;
    // An unloaded slice with a file path is requested from the reader at the root of the input
    // chain; if the root is no reader nothing is asked.
    if (slice && !slice->loaded.load() && !slice->filePath.empty()) {
        // The series reader at the root of the pipeline decodes this file first.
        isFilterObject* root = input;
        while (root->getInput()) root = root->getInput();
        if (root->isReader())
            if (auto* reader = dynamic_cast<isImageFilter*>(root)) reader->requestSlice(this, slice->filePath);
    }
    positionLabel = slice ? slicePositionLabel(slice->matrix, input->posture, input->headFeet) : std::string();
    post(NSUI::kNotifySlicePosition, positionLabel, true);
    // Numbers are posted one-based: index 0 of 40 posts index "1", count "40".
    post(NSUI::kNotifySliceNumber, NSUI::formatText("{\"index\":\"%d\",\"count\":\"%d\"}", i + 1, count), true);
    post(NSUI::kNotifySliceChanged, NSUI::formatText("{\"index\":\"%d\"}", i + 1), true);
}

void isActorImage::showFramePosition(int32_t frame) {
    if (!planeMode || !input) return;
    isSliceInfo* s = imageNode->getImage();
    // Only multi-frame images with a file path have per-frame positions.
    if (!s || s->frames <= 1 || s->filePath.empty()) return;
    // The frames of one image share its plane; each lies where the file says.
    const std::vector<engine::Vec3>& at = framePositions(s->filePath, s->frames);
    if (frame < 0 || static_cast<size_t>(frame) >= at.size()) return;
    engine::Mat4 m = s->matrix;
    // The frame's position, turned into world coordinates, replaces the translation column of the
    // slice matrix.
    m.setColumn(3, patientToWorld(s->posture, s->headFeet, at[static_cast<size_t>(frame)]), 1);
    const std::string label = slicePositionLabel(m, input->posture, input->headFeet);
    // The label is posted only when it changes, while the listener hears every frame.
    if (label != positionLabel) {
        positionLabel = label;
        post(NSUI::kNotifySlicePosition, positionLabel, true);
    }
    if (framePlaneListener) framePlaneListener(m);
}

void isActorImage::switchToPlaneMode() {
    if (planeMode) return;
    resliceFilter->setInputImage(nullptr);
    // Slab mode and thickness set while reslicing are carried over to the plane filter.
    planeFilter->setInputImage(input);
    planeFilter->setSlabMode(slabMode);
    planeFilter->setSlabThickness(thickness);
    planeMode = true;
    imageNode->setSourceFilter(planeFilter);
}

void isActorImage::applyOrientation(int32_t o) {
    if (!input) return;
    switchToPlaneMode();
    const bool changed = o != orientation;
    if (changed) {
        orientation = o;
        planeFilter->setOrientation(o);
        planeFilter->markModified();
        planeFilter->markContentModified();
        imageNode->sourceDirty = true;
        post(NSUI::kNotifyOrientationChanged, NSUI::formatText("{\"orient\":\"%d\"}", o + 1), true);
        const int count = getSliceCount();
        // A new orientation starts at the middle slice: 40 slices give 20, one gives 0, none gives
        // 0, which setSliceIndex then hides.
        setSliceIndex(std::min(count / 2, std::max(0, count - 1)));
    }
    // Thickness is reset on every change and on every axial call, even a repeated one.
    if (changed || o == kPlaneAxial) {
        const engine::Vec3 sp = input->getSpacing();
        // Thickness is the spacing across the plane: spacing (0.7, 0.7, 2.5) gives 0.7 coronal and
        // 2.5 axial; an image that is not a volume gets 1.
        const float t = input->isVolume() ? (o == kPlaneSagittal ? sp.x : o == kPlaneCoronal ? sp.y : sp.z) : 1.0f;
        setThickness(t);
    }
}

void isActorImage::setAxial() { applyOrientation(kPlaneAxial); }
void isActorImage::setSagittal() { applyOrientation(kPlaneSagittal); }
void isActorImage::setCoronal() { applyOrientation(kPlaneCoronal); }

void isActorImage::setResliceMatrix(const engine::Mat4& m) {
    if (!input) return;
    setVisible(1);
    // The first call leaves plane mode and posts index -1, count 0, since a resliced plane has no
    // slice number.
    if (planeMode) {
        planeFilter->setInputImage(nullptr);
        resliceFilter->setInputImage(input);
        resliceFilter->setSlabMode(slabMode);
        resliceFilter->setSlabThickness(thickness);
        planeMode = false;
        imageNode->setSourceFilter(resliceFilter);
        post(NSUI::kNotifySliceNumber, "{\"index\":\"-1\",\"count\":\"0\"}", true);
    }
    input->update();
    // The matrix is taken relative to the image's own matrix before the filter gets it.
    resliceFilter->setResliceAxes(input->matrix.inverted() * m);
    resliceFilter->markModified();
    resliceFilter->markContentModified();
    imageNode->sourceDirty = true;
}

void isActorImage::setThickness(float t) {
    thickness = t;
    if (planeMode) {
        // The plane marks its content stale itself when its number of layers changes; the
        // same number is the same picture, not worth another plane and texture.
        const int32_t layers = planeFilter->getSlabCount();
        planeFilter->setSlabThickness(t);
        // In plane mode the node is dirtied only when the slab's layer count changes; in reslice
        // mode always.
        if (planeFilter->getSlabCount() != layers) imageNode->sourceDirty = true;
    } else {
        imageNode->sourceDirty = true;
        resliceFilter->setSlabThickness(t);
        resliceFilter->markContentModified();
    }
    if (!notificationsOn) return;
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->cancelPosts(this, NSUI::kNotifySlabThickness, renderWindow);
    centre->postFloat(this, NSUI::kNotifySlabThickness, t, renderWindow, false);
}

void isActorImage::setSlabMode(int32_t mode) {
    if (!input) return;
    // Only the active filter is updated; the other receives slabMode when the actor switches to
    // it.
    slabMode = mode;
    imageNode->sourceDirty = true;
    if (planeMode) {
        planeFilter->setSlabMode(mode);
        planeFilter->markContentModified();
    } else {
        resliceFilter->setSlabMode(mode);
        resliceFilter->markContentModified();
    }
}

void isActorImage::goToPoint(float x, float y, float z) {
    if (!planeMode || !input) return;
    // A negative index from the filter means the point lies on no slice and is ignored.
    const int i = planeFilter->sliceIndexAt({x, y, z});
    if (i >= 0) setSliceIndex(i);
}

void isActorImage::resetView() {
    setAxial();
    // Forces the middle slice, count / 2, whatever slice the axial call chose.
    setSliceIndex(getSliceCount() / 2);
}

void isActorImage::setWindow(float width, float level) {
    clut->setWindow(width, level);
    imageNode->onWindowChanged();
}

void isActorImage::adjustWindow(float dx, float dy) {
    isSliceInfo* first = input ? input->sliceAt(0) : nullptr;
    const int type = first ? first->pixelType : 0;
    // The step per unit of drag depends on pixel type: 10 for 16-bit data, 200 for float, 1
    // otherwise.
    const float f = (type == kPixelS16 || type == kPixelU16) ? 10.0f : type == kPixelF32 ? 200.0f : 1.0f;
    const float w0 = std::trunc(clut->windowWidth), l0 = std::trunc(clut->windowLevel);
    float width, level;
    // For PET with the lower window edge at or below 1 only the level moves and width stays twice
    // the level, keeping that edge at 0: level 50 and dy 3 with factor 10 gives level 80, width
    // 160.
    if (first && first->modality == kModalityPT && l0 - 0.5f * w0 <= 1.0f) {
        level = std::max(l0 + dy * f, 2.0f);
        width = 2.0f * level;
    } else {
        // Otherwise width and level move independently: width 400, level 40, dx 5, dy -2 at factor
        // 10 give 450 and 20; width never goes below 2.
        width = std::max(w0 + dx * f, 2.0f);
        level = l0 + dy * f;
    }
    setWindow(width, level);
}

void isActorImage::setCurve(int32_t c) {
    // An unchanged curve leaves the colour table and node alone.
    if (c == clut->curve) return;
    clut->setCurve(c);
    imageNode->onClutChanged();
}

void isActorImage::setPaletteRGB(const uint8_t rgb[768]) {
    clut->setPaletteRGB(rgb);
    imageNode->onClutChanged();
}

isSliceInfo* isActorImage::getCurrentSlice() {
    if (!input) return nullptr;
    // The active filter's output serves both plane and reslice mode.
    isImageData* out = activeFilter()->getOutputImage();
    return out ? out->getSlice(0) : nullptr;
}

bool isActorImage::getPixelValue(engine::Vec3 world, double& value) {
    isSliceInfo* s = getCurrentSlice();
    return s && isImageSDK::getPixelValue(*s, world, value);
}

engine::Vec3 isActorImage::getImageCenter() {
    isSliceInfo* s = getCurrentSlice();
    if (!s) return {};
    // The centre lies halfway between the first and last pixel centres: 512 columns at 0.5 mm give
    // x 127.75.
    return s->matrix.transformPoint({(s->columns - 1) * s->spacingX / 2, (s->rows - 1) * s->spacingY / 2, 0});
}

bool isActorImage::getImageCorners(engine::Vec3 c[4]) {
    isSliceInfo* s = getCurrentSlice();
    if (!s) return false;
    const float w = (s->columns - 1) * s->spacingX, h = (s->rows - 1) * s->spacingY;
    // The corners run from the first pixel along the row, then across to the far corner, then back
    // down the column.
    c[0] = s->matrix.transformPoint({0, 0, 0});
    c[1] = s->matrix.transformPoint({w, 0, 0});
    c[2] = s->matrix.transformPoint({w, h, 0});
    c[3] = s->matrix.transformPoint({0, h, 0});
    return true;
}

// Posts thickness, position and window again, for example after the annotation texts were rebuilt.
void isActorImage::refreshAnnotations() {
    if (!input || !notificationsOn) return;
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->cancelPosts(this, NSUI::kNotifySlabThickness, renderWindow);
    centre->postFloat(this, NSUI::kNotifySlabThickness, thickness, renderWindow, false);
    post(NSUI::kNotifySlicePosition, positionLabel, true);
    std::string json;
    if (clut->dataKind == kPixelF32) {
        NSUI::UIJson::setJsonString(json, "ww", NSUI::formatText("%.1f", clut->windowWidth));
        NSUI::UIJson::setJsonString(json, "wl", NSUI::formatText("%.1f", clut->windowLevel));
    } else {
        // Non-float data shows whole numbers, truncated: a width of 399.6 shows as 399.
        NSUI::UIJson::setJsonString(json, "ww", NSUI::formatText("%i", static_cast<int>(clut->windowWidth)));
        NSUI::UIJson::setJsonString(json, "wl", NSUI::formatText("%i", static_cast<int>(clut->windowLevel)));
    }
    post(NSUI::kNotifyWindowChanged, json, true);
}

void isActorImage::onNotification(int32_t id, NSNotificationData* d) {
    if (!d) return;
    switch (id) {
        case NSUI::kNotifySliceLoaded: {
            if (!planeMode) return;
            isImageData* out = planeFilter->getOutputImage();
            isSliceInfo* s = out ? out->sliceAt(0) : nullptr;
            // Only a notice whose key matches the path of the current, still unloaded slice
            // triggers a refresh.
            if (s && !s->loaded.load() && static_cast<uint32_t>(d->intValue2) == NSUI::fileKey(s->filePath)) {
                planeFilter->markModified();
                planeFilter->markContentModified();
                imageNode->sourceDirty = true;
                imageNode->setVisible(visible != 0);
                // Nothing else may change on screen: the arrival alone asks for the frame.
                engine::Director::getInstance()->setNeedsRedraw();
            }
            break;
        }
        case NSUI::kNotifyLoadProgress:
            // Only progress for this actor's series is forwarded, copying just the key and the
            // value.
            if (input && static_cast<uint32_t>(d->intValue2) == NSUI::fileKey(input->getSeriesLabel())) {
                engine::RefPtr<NSNotificationData> copy(NSNotificationData::create(), true);
                copy->intValue2 = d->intValue2;
                copy->floatValue = d->floatValue;
                // Only the newest value waits: the loader reports every slice, far more
                // often than the queue delivers, and an old value is of no use to the text.
                NSNotificationCenter* centre = NSNotificationCenter::getInstance();
                centre->cancelPosts(this, NSUI::kNotifyLoadText, renderWindow);
                centre->post(this, NSUI::kNotifyLoadText, copy.get(), renderWindow, false);
                // A plane across the stored slices (sagittal or coronal of an axial series,
                // an oblique plane) takes pixels from every slice: it is resliced again as
                // they arrive, at most once a frame (the node pulls when it draws).
                if (!planeMode || orientation != 0) {
                    activeFilter()->markContentModified();
                    imageNode->sourceDirty = true;
                    engine::Director::getInstance()->setNeedsRedraw();
                }
            }
            break;
        case NSUI::kNotifyRegionStatistics: answerStatistics(d); break;
        default: break;
    }
}

void isActorImage::answerStatistics(NSNotificationData* d) {
    // Requests need an ROIData object; loaded, non-RGB pixels of the current slice are required
    // before any reply.
    auto* roi = dynamic_cast<ROIData*>(d->object);
    if (!roi || !input) return;
    isSliceInfo* s = getCurrentSlice();
    if (!s || !s->pixels || !s->loaded.load() || s->pixelType == kPixelRGB) return;
    isRegionStatistics stats = computeRegionStatistics(*s, *roi);
    if (!stats.answered) return;
    engine::RefPtr<NSNotificationData> reply(NSNotificationData::create(), true);
    // The reply carries the request's two integers so the asker can match it; nothing is posted
    // when statistics were not answered.
    reply->intValue = d->intValue;
    reply->intValue2 = d->intValue2;
    reply->text = stats.text;
    NSNotificationCenter::getInstance()->post(this, NSUI::kNotifyRegionStatistics, reply.get(), renderWindow, false);
}

}  // namespace isImageSDK
