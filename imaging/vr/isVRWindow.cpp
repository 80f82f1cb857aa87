/*
 * Hosts an isViewerVR in a render window. It puts the viewer actor's sprite and a corner status
 * label on screen, and turns mouse drags, the wheel and keys into viewer calls. showVolume hands
 * the volume to the viewer and records how many slices were already in memory. Each visit while
 * shown checks, at most once a second, whether more slices have loaded, then lets the viewer pass
 * its camera to the actor. The all-slices-loaded notification forces that check at once. cleanup
 * stops the viewer before the base cleanup, and the destructor releases it.
 */
#include "imaging/vr/isVRWindow.h"

#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/Label.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "imaging/display/isColorTable.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace isImageSDK {

using engine::Vec2;

// Index 0 is the plain table and colourTable starts at 0, so the first C press moves to index 1;
// kColourTableCount must match the number of entries here.
const char* const isVRWindow::kColourTables[] = {kClutNone, kClutHotMetal, kClutGEColor, kClutPerfusion, kClutBwInverse};
const int isVRWindow::kColourTableCount = 5;

namespace {

// The status label is anchored at its top-left, so this inset places it 6 points in from the left
// edge and down from the top.
constexpr float kMargin = 6.0f;

// Steady clock: only differences between readings are used, for the one-second throttle.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

isVRWindow* isVRWindow::create() {
    auto* w = new isVRWindow();
    // A failed init deletes the window outright because it has not been autoreleased yet.
    if (!w->init()) {
        delete w;
        return nullptr;
    }
    w->autorelease();
    return w;
}

bool isVRWindow::init() {
    if (!isRenderWindow::init()) return false;
    // 64x64 is only a starting size; onContentSizeChanged passes the real size through
    // setViewSize. isViewerVR::create does not autorelease, so the window keeps that reference
    // until its destructor.
    viewer = isViewerVR::create(64.0f, 64.0f);
    if (!viewer) return false;
    engine::Sprite* picture = viewer->getActor()->getSprite();
    picture->setName("vrPicture");
    // The picture goes at z 0 and the status at z 1, so the text draws over the picture.
    addScreenNode(picture, 0);
    status = engine::Label::create("", "", 13);
    if (!status) return false;
    status->setName("vrStatus");
    status->setAnchorPoint({0, 1});
    status->enableShadow(engine::Color4B(0, 0, 0, 255), {2, -2});
    addScreenNode(status, 1);
    // The loading of a series completed: the picture may still lack its last slices.
    NSUI::NSNotificationCenter::getInstance()->addObserver(
        this, nullptr, [this](engine::Ref*, uint32_t, NSUI::NSNotificationData*) { refreshIfSlicesArrived(true); },
        NSUI::kNotifyAllSlicesLoaded);
    return true;
}

isVRWindow::~isVRWindow() {
    if (viewer) {
        viewer->cleanup();
        viewer->release();
    }
}

void isVRWindow::cleanup() {
    // The threads stop here, so no picture arrives for a window that has left the screen.
    if (viewer) viewer->cleanup();
    isRenderWindow::cleanup();
}

bool isVRWindow::showVolume(isImageData* v) {
    setVolume(v);
    const bool ok = viewer && viewer->setInput(v);
    // Recording the count now means a refresh happens only when more slices arrive than the viewer
    // has already prepared.
    loadedAtInput = loadedSlices();
    lastLoadCheck = nowSeconds();
    updateStatus();
    return ok;
}

int isVRWindow::loadedSlices() const {
    isImageData* v = viewer ? viewer->getInput() : nullptr;
    if (!v) return 0;
    int loaded = 0;
    // A missing slice entry or one whose atomic loaded flag is unset does not count.
    for (int i = 0; i < v->sliceCount(); ++i)
        if (const isSliceInfo* s = v->sliceAt(i); s && s->loaded.load()) ++loaded;
    return loaded;
}

bool isVRWindow::refreshIfSlicesArrived(bool now) {
    isImageData* v = viewer ? viewer->getInput() : nullptr;
    // Nothing to do once every slice was counted. With 100 slices and 40 loaded at input, a check
    // 1.2 s later that finds 70 loaded sets loadedAtInput to 70 and prepares the volume again.
    if (!v || loadedAtInput >= v->sliceCount()) return false;
    const double t = nowSeconds();
    if (!now && t - lastLoadCheck < 1.0) return false;
    // The time is stored even when no new slices turn up, so the slice scan runs at most once a
    // second.
    lastLoadCheck = t;
    const int loaded = loadedSlices();
    if (loaded <= loadedAtInput) return false;
    loadedAtInput = loaded;
    return viewer->refreshInput();
}

void isVRWindow::updateStatus() {
    if (!status) return;
    isActorVR* actor = viewer ? viewer->getActor() : nullptr;
    if (!actor || !viewer->getInput()) {
        status->setString("Volume rendering needs a regular volume");
    } else {
        char text[160];
        const bool mip = viewer->getKind() == isViewerVR::kMaximumIntensity;
        // This yields, for example, "Volume rendering, shaded   W 400  L 40". The shading suffix
        // appears only for volume rendering, and snprintf cuts off anything beyond the 160-byte
        // buffer.
        std::snprintf(text, sizeof text, "%s%s   W %.0f  L %.0f%s", mip ? "Maximum intensity" : "Volume rendering",
                      !mip && actor->shading() ? ", shaded" : "", actor->windowWidth(), actor->windowLevel(),
                      leftWindows ? "   (drag: window)" : "");
        status->setString(text);
    }
    // The height may have changed since the last call, so the position is recomputed from it each
    // time.
    status->setPosition(kMargin, getContentSize().height - kMargin);
}

void isVRWindow::onContentSizeChanged() {
    isRenderWindow::onContentSizeChanged();
    const engine::Size s = getContentSize();
    if (viewer) viewer->setViewSize(s.width, s.height);
    if (status) status->setPosition(kMargin, s.height - kMargin);
}

void isVRWindow::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    // Only a window on show asks for pictures.
    if (viewer && isVisible()) {
        // Both calls run before the base visit draws the children.
        refreshIfSlicesArrived(false);
        viewer->onFrame();
    }
    isRenderWindow::visit(renderer, parentTransform);
}

void isVRWindow::onEnter() {
    isRenderWindow::onEnter();
    attachInputListeners();
}

void isVRWindow::onExit() {
    detachInputListeners();
    // A button released while the window was off screen never reaches onMouseUp, so the drag is
    // dropped here.
    dragButton = -1;
    isRenderWindow::onExit();
}

bool isVRWindow::onMouseScroll(float, float, float scrollY) {
    if (scrollY == 0 || !viewer) return false;
    viewer->onWheel(scrollY);
    return true;
}

bool isVRWindow::onMouseDown(float x, float y, int button) {
    dragButton = button;
    lastMouse = {x, y};
    return true;
}

bool isVRWindow::onMouseUp(float, float, int) {
    // Reports the release as handled only when a drag was in progress.
    const bool was = dragButton >= 0;
    dragButton = -1;
    return was;
}

bool isVRWindow::onMouseMove(float x, float y) {
    if (dragButton < 0 || !viewer) return false;
    const float dx = x - lastMouse.x, dy = y - lastMouse.y;
    lastMouse = {x, y};
    if (dragButton == engine::EventMouse::kRight) {
        // A move of dy = +10 gives 1.01^10 ≈ 1.105, so dragging up enlarges; zoomBy refuses steps
        // that would leave its range.
        if (dy != 0.0f) viewer->zoomBy(std::pow(1.01f, dy));
    } else if (dragButton == engine::EventMouse::kMiddle) {
        viewer->pan(-dx, dy);
    } else {
        viewer->drag(dx, dy);
        // Window/level changed, so the W and L numbers in the status are refreshed during the
        // drag.
        if (viewer->getMode() == isViewerVR::kWindow) updateStatus();
    }
    return true;
}

bool isVRWindow::onKey(int key) {
    if (!viewer) return false;
    if (key >= '1' && key <= '6') {
        // Keys '1' to '6' map directly to codes 1 to 6, kFromHead to kFromLeft.
        viewer->setOrientation(key - '0');
        return true;
    }
    switch (key) {
        case 'm':
        case 'M':
            viewer->setKind(viewer->getKind() == isViewerVR::kMaximumIntensity ? isViewerVR::kVolumeRendering
                                                                               : isViewerVR::kMaximumIntensity);
            break;
        case 'c':
        case 'C': {
            // The index wraps from the last table (4) back to 0.
            colourTable = (colourTable + 1) % kColourTableCount;
            NSUI::NSNotificationData* data = NSUI::NSNotificationData::create();
            data->text = kColourTables[colourTable];
            viewer->onCommand(NSUI::kCmdColorTable, data);
            // The viewer reads the text only during the call, so the data is released straight
            // away.
            data->release();
            break;
        }
        case ' ': viewer->toggleMovie(); break;
        case 'w':
        case 'W':
            leftWindows = !leftWindows;
            // leftWindows follows only this key; it selects both the mode and the status hint.
            viewer->setMode(leftWindows ? isViewerVR::kWindow : isViewerVR::kRotate);
            break;
        default:
            // Arrows, R and L are handled by the viewer. Unknown keys return false without
            // updating the status.
            if (!viewer->onKey(key)) return false;
            break;
    }
    updateStatus();
    return true;
}

}  // namespace isImageSDK
