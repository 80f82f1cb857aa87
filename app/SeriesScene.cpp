#include "app/SeriesScene.h"

#include "app/AppConfig.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "framework/NSNotificationIds.h"
#include "imaging/data/isSeriesOpener.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/appManager.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isImageWindow.h"
#include "imaging/display/isLayout.h"
#include "imaging/display/isViewerMulti.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/vr/isVRWindow.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace seriesScene {

isImageSDK::isBinReader* openFolder(const std::string& folderIn, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folderIn, ec)) {
        error = "no such folder: " + folderIn;
        return nullptr;
    }
    std::string folder = std::filesystem::absolute(folderIn, ec).lexically_normal().generic_string();
    if (folder.empty()) folder = folderIn;
    if (folder.back() != '/') folder += '/';
    isImageSDK::isBinReader* reader = isImageSDK::openSeries(folder);
    if (!reader) {
        error = "no usable DICOM image in " + folder;
        return nullptr;
    }
    reader->name = folder;
    isImageSDK::isSharedObjects::getInstance()->add(reader);
    reader->release();
    return reader;
}

namespace {

constexpr float kGap = 2.0f;  // between the windows of the three-plane arrangement

// Places the windows in the screen: one fills it; three share it (axial on the left half,
// sagittal and coronal stacked on the right).
void placeWindows(const std::vector<isImageSDK::isImageWindow*>& windows, engine::Size win) {
    if (windows.size() == 1) {
        windows[0]->setPosition(0, 0);
        windows[0]->setContentSize(win);
        return;
    }
    const float half = std::floor(win.width / 2);
    const float rightW = win.width - half - kGap, halfH = std::floor((win.height - kGap) / 2);
    windows[0]->setPosition(0, 0);
    windows[0]->setContentSize({half, win.height});
    windows[1]->setPosition(half + kGap, win.height - halfH);
    windows[1]->setContentSize({rightW, halfH});
    windows[2]->setPosition(half + kGap, 0);
    windows[2]->setContentSize({rightW, win.height - halfH - kGap});
}

// Which image window the V key turns into a volume rendering, and which one it replaced.
struct VolumeRenderingSwap {
    std::vector<isImageSDK::isImageWindow*> windows;
    engine::Vec2 pointer{-1, -1};  // last mouse position, window pixels
    int replaced = -1;             // index of the hidden image window while the rendering shows
    int renderedFor = -1;          // index of the window the rendering was made for
};

// The window under the pointer; the first one when the pointer is in none (or unknown).
int activeWindow(const VolumeRenderingSwap& swap) {
    for (size_t i = 0; i < swap.windows.size(); ++i) {
        isImageSDK::isImageWindow* w = swap.windows[i];
        const engine::Vec2 p = w->getPosition();
        const engine::Size s = w->getContentSize();
        if (swap.pointer.x >= p.x && swap.pointer.x < p.x + s.width && swap.pointer.y >= p.y &&
            swap.pointer.y < p.y + s.height)
            return static_cast<int>(i);
    }
    return 0;
}

// The V key swaps the active image window (the one under the pointer) for a volume rendering
// of the series in the same place, and back. The image window is only hidden meanwhile, so
// its slice, zoom and window stay.
void addVolumeRenderingKey(engine::Scene* scene, std::shared_ptr<VolumeRenderingSwap> swap,
                           isImageSDK::isImageData* volume) {
    auto* mouse = engine::EventListenerMouse::create();
    mouse->onMouseMove = [swap](engine::EventMouse* e) { swap->pointer = e->getLocation(); };
    mouse->onMouseDown = mouse->onMouseMove;
    // Ahead of the windows, which keep the mouse events they use to themselves.
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithFixedPriority(mouse, -1);
    auto* key = engine::EventListenerKeyboard::create();
    key->onKeyPressed = [scene, swap, volume](int code, engine::Event* e) {
        if (code != 'v' && code != 'V') return;
        auto* vr = dynamic_cast<isImageSDK::isVRWindow*>(scene->getChildByName("vrWindow"));
        // A rendering made for another window is made again, fitted to the new one.
        if (vr && !vr->isVisible() && swap->renderedFor != activeWindow(*swap)) {
            vr->removeFromParent();
            vr = nullptr;
        }
        if (!vr) {
            vr = isImageSDK::isVRWindow::create();
            if (!vr) return;
            vr->setName("vrWindow");
            vr->setAnchorPoint({0, 0});
            // Sized before the volume comes, so that the first view fits the window.
            isImageSDK::isImageWindow* image = swap->windows[static_cast<size_t>(activeWindow(*swap))];
            vr->setPosition(image->getPosition());
            vr->setContentSize(image->getContentSize());
            vr->engine::Node::setVisible(false);
            scene->addChild(vr, 0);
            vr->showVolume(volume);
            swap->renderedFor = activeWindow(*swap);
        }
        // The nodes themselves are hidden (a render window's own setVisible only blanks its
        // picture), so the hidden one draws nothing and hears no input.
        if (vr->isVisible()) {
            vr->engine::Node::setVisible(false);
            if (swap->replaced >= 0) swap->windows[static_cast<size_t>(swap->replaced)]->engine::Node::setVisible(true);
            swap->replaced = -1;
        } else {
            swap->replaced = activeWindow(*swap);
            isImageSDK::isImageWindow* image = swap->windows[static_cast<size_t>(swap->replaced)];
            vr->setPosition(image->getPosition());
            vr->setContentSize(image->getContentSize());
            vr->engine::Node::setVisible(true);
            image->engine::Node::setVisible(false);
        }
        e->stopPropagation();
    };
    // The windows leave V alone, so the order among listeners does not matter.
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(key, scene);
}

}  // namespace

engine::Scene* create(isImageSDK::isBinReader* reader, bool mpr) {
    engine::Scene* scene = engine::Scene::create();
    if (!scene || !reader) return nullptr;
    AppConfig* config = getAppConfig();
    const engine::Color3B back = config ? config->style.colours[1] : engine::Color3B(0x1b, 0x1d, 0x21);
    auto* background = engine::LayerColor::create(engine::Color4B(back.r, back.g, back.b, 255));
    scene->addChild(background, -1, "background");

    isImageSDK::isImageData* volume = reader->getOutputImage();
    std::vector<isImageSDK::isImageWindow*> windows;
    std::vector<isImageSDK::isViewerImage*> viewers;
    const char* names[3] = {"axialWindow", "sagittalWindow", "coronalWindow"};
    const int count = mpr ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        isImageSDK::isViewerImage* window = isImageSDK::isViewerImage::create();
        if (!window) return nullptr;
        viewers.push_back(window);
        window->setName(mpr ? names[i] : "renderWindow");
        window->setAnchorPoint({0, 0});
        scene->addChild(window, 0);
        windows.push_back(window);
    }
    placeWindows(windows, engine::Director::getInstance()->getWinSize());
    for (int i = 0; i < count; ++i) {
        viewers[i]->setSeries(volume);
        if (mpr) viewers[i]->onCommand(NSUI::kCmdAxial + i, nullptr, nullptr);
    }
    if (mpr && windows[0]->getImageActor()->getCurrentSlice()) {
        // The centre of the volume box, where the three middle planes meet.
        int dims[3];
        volume->getDimensions(dims);
        const engine::Vec3 sp = volume->getSpacing();
        const engine::Vec3 centre = volume->matrix.transformPoint(
            {(dims[0] - 1) * sp.x / 2, (dims[1] - 1) * sp.y / 2, (dims[2] - 1) * sp.z / 2});
        for (auto* w : windows) w->showCrossLines(centre);
        for (auto* v : viewers) {
            v->linkViews(viewers);
            v->setCrossPoint(centre);
        }
    }
    auto swap = std::make_shared<VolumeRenderingSwap>();
    swap->windows = windows;
    addVolumeRenderingKey(scene, swap, volume);
    // The image area follows the window's size.
    engine::Size placed = engine::Director::getInstance()->getWinSize();
    scene->schedule(
        [windows, background, placed, scene, swap](float) mutable {
            const engine::Size now = engine::Director::getInstance()->getWinSize();
            if (now == placed) return;
            placed = now;
            placeWindows(windows, now);
            engine::Node* vr = scene->getChildByName("vrWindow");
            if (vr && swap->replaced >= 0) {
                isImageSDK::isImageWindow* image = windows[static_cast<size_t>(swap->replaced)];
                vr->setPosition(image->getPosition());
                vr->setContentSize(image->getContentSize());
            }
            background->setContentSize(now);
        },
        "_seriesSceneResize");
    return scene;
}

int layoutMode(const std::string& name) {
    for (int mode = isImageSDK::kLayoutCompare2D; mode <= isImageSDK::kLayoutMpr2; ++mode)
        if (name == isImageSDK::layoutModeName(mode)) return mode;
    return 0;
}

engine::Scene* createLayout(isImageSDK::isBinReader* reader, int mode) {
    using isImageSDK::isViewerMulti;
    if (!reader || mode < isImageSDK::kLayoutCompare2D || mode > isImageSDK::kLayoutMpr2) return nullptr;
    engine::Scene* scene = engine::Scene::create();
    if (!scene) return nullptr;
    AppConfig* config = getAppConfig();
    const engine::Color3B back = config ? config->style.colours[1] : engine::Color3B(0x1b, 0x1d, 0x21);
    auto* background = engine::LayerColor::create(engine::Color4B(back.r, back.g, back.b, 255));
    scene->addChild(background, -1, "background");

    engine::RefPtr<isImageSDK::appManager> manager(isImageSDK::appManager::create());
    if (!manager) return nullptr;
    const engine::Size win = engine::Director::getInstance()->getWinSize();
    manager->setup(reader->getOutputImage(), engine::Rect(0, 0, win.width, win.height), mode);
    isViewerMulti* viewer = manager->getViewer();
    if (!viewer) return nullptr;
    viewer->setName("layoutViewer");
    scene->addChild(viewer, 0);

    // V: the active view becomes a volume rendering, and back to the plane it showed.
    auto* key = engine::EventListenerKeyboard::create();
    key->onKeyPressed = [manager](int code, engine::Event* e) {
        if (code != 'v' && code != 'V') return;
        isViewerMulti* v = manager->getViewer();
        isImageSDK::KeyViewProperty* active = v ? v->getActiveView() : nullptr;
        if (!active) return;
        if (isImageSDK::isViewer::isVR(active->getKind())) {
            const int32_t kind = active->savedPlane.valid && active->savedPlane.kind >= 1 && active->savedPlane.kind <= 3
                                     ? active->savedPlane.kind
                                     : 1;
            v->sendCommand(NSUI::kCmdAxial - 1 + kind, nullptr);
        } else {
            v->sendCommand(NSUI::kCmdVolumeRendering, nullptr);
        }
        e->stopPropagation();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(key, scene);

    // The views follow the window's size and keep what they show.
    engine::Size placed = win;
    scene->schedule(
        [manager, background, placed](float) mutable {
            const engine::Size now = engine::Director::getInstance()->getWinSize();
            if (now == placed) return;
            placed = now;
            manager->setRect(engine::Rect(0, 0, now.width, now.height));
            background->setContentSize(now);
        },
        "_seriesSceneResize");
    return scene;
}

}  // namespace seriesScene
