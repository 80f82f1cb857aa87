/*
 * Builds and rearranges the views of one multi-view viewer over an image. setup creates and
 * retains the viewer on first use, places it over the given rectangle, clears its views and, when
 * an image is given, adds the views its mode yields; setLayout swaps in another mode's
 * arrangement; setRect moves the viewer and the recorded views to new rectangles. apply is the
 * shared path: each step either sends a command or adds a view, and added views are kept in order
 * in placed so setRect can pair them by index with the rectangles of a fresh step list. The image
 * pointer is held without a retain.
 */
#include "imaging/display/appManager.h"

#include "imaging/data/isImageData.h"
#include "imaging/display/isLayout.h"
#include "imaging/display/isViewerMulti.h"

#include <algorithm>

namespace isImageSDK {

// On init failure the object is deleted and null returned; otherwise it is autoreleased, so a
// caller that keeps it must retain it.
appManager* appManager::create() {
    auto* m = new appManager();
    if (!m->init()) {
        delete m;
        return nullptr;
    }
    m->autorelease();
    return m;
}

// Drops the reference setup took on the viewer.
appManager::~appManager() { engine::safeRelease(viewer); }

bool appManager::init() {
    viewRect = engine::Rect();
    volume = nullptr;
    viewer = nullptr;
    mode = 0;
    return true;
}

void appManager::releaseViewer() { engine::safeRelease(viewer); }

// placed is cleared first so its order follows only this step list; command steps and a null
// result from addView add no entry, which is why setRect pairs only the non-command steps with
// placed by index.
void appManager::apply(const std::vector<isLayoutStep>& steps) {
    placed.clear();
    for (const isLayoutStep& s : steps) {
        if (s.command) viewer->sendCommand(s.command, nullptr);
        else if (KeyViewProperty* r = viewer->addView(s.kind, s.rect, volume)) placed.push_back(r);
    }
}

void appManager::setup(isImageData* v, const engine::Rect& rect, int32_t m) {
    // The viewer is made once and reused by later setups; its z order of -100 puts it below
    // siblings with a higher one.
    if (!viewer) {
        viewer = isViewerMulti::create();
        if (!viewer) return;
        viewer->retain();
        viewer->setLocalZOrder(-100);
    }
    viewer->setPosition(rect.origin);
    viewer->setContentSize(rect.size);
    viewRect = rect;
    volume = v;
    mode = m;
    // Views and records are cleared before the null check, so setup with no image leaves an empty
    // viewer but still stores rect and mode.
    viewer->removeAllViews();
    placed.clear();
    if (!v) return;
    v->update();
    const bool regular = v->isVolume();
    // Only a regular volume gets its first plane kind; any other image passes kind 0.
    apply(setupSteps(m, rect.size.width, rect.size.height, regular, regular ? firstPlaneKind(v) : 0));
}

void appManager::setLayout(int32_t m) {
    // Does nothing until setup has produced both a viewer and an image.
    if (!viewer || !volume) return;
    mode = m;
    viewer->removeAllViews();
    placed.clear();
    volume->update();
    const bool regular = volume->isVolume();
    // One image that is not a regular volume has only its stored planes to show.
    if (!regular && m >= kLayoutCompare2D && m <= kLayoutSingleImage) {
        apply(setupSteps(m, viewRect.size.width, viewRect.size.height, false, 0));
        return;
    }
    apply(layoutSteps(m, viewRect.size.width, viewRect.size.height, firstPlaneKind(volume)));
}

void appManager::setRect(const engine::Rect& rect) {
    viewRect = rect;
    if (!viewer) return;
    viewer->setPosition(rect.origin);
    viewer->setContentSize(rect.size);
    const bool regular = volume && volume->isVolume();
    std::vector<engine::Rect> places;
    // The rectangles come from the step list of the current mode and size, keeping only steps that
    // add a view, so places[i] is meant for the i-th recorded view.
    for (const isLayoutStep& s : setupSteps(mode, rect.size.width, rect.size.height, regular,
                                            regular ? firstPlaneKind(volume) : 0))
        if (!s.command) places.push_back(s.rect);
    // Each view the arrangement added takes its new place (a view swapped for a rendering
    // keeps its record); records removed meanwhile by someone else are skipped.
    const std::vector<KeyViewProperty*> live = viewer->allViews();
    // Stops at the shorter list, so extra views or extra rectangles are left untouched.
    for (size_t i = 0; i < placed.size() && i < places.size(); ++i)
        if (std::find(live.begin(), live.end(), placed[i]) != live.end()) viewer->placeView(placed[i], places[i]);
}

}  // namespace isImageSDK
