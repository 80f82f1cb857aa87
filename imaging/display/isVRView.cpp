/*
 * Volume-rendering view that joins an isVRWindow to a layout through the isViewer interface. Kind
 * and volume calls go to the window's viewer, and commands pass through this view before the
 * viewer and then the window see them. A mouse press announces the view to its link target. The
 * view also draws its own active-view frame and takes part in the maximise protocol by saving its
 * place and size.
 */
#include "imaging/display/isVRView.h"

#include "engine/DrawNode.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isImageData.h"

namespace isImageSDK {

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

// A view whose init fails is deleted and null is returned; otherwise it is autoreleased.
isVRView* isVRView::create() {
    auto* w = new isVRView();
    if (!w->init()) {
        delete w;
        return nullptr;
    }
    w->autorelease();
    return w;
}

void isVRView::registerCommands() {
    commands = {NSUI::kCmdWindowDrag, NSUI::kCmdWindowDone, NSUI::kCmdModeRotate,   NSUI::kCmdModeWindow,
                NSUI::kCmdPan,        NSUI::kCmdZoomStep,   NSUI::kCmdActivateView};
}

void isVRView::setKind(int32_t k) {
    // Only kinds 5 and 6 reach the viewer; any other kind, or a missing viewer, leaves the kind
    // unchanged.
    if (getViewer() && (k == kViewVR || k == kViewMIP)) getViewer()->setKind(k);
}

int32_t isVRView::getKind() const { return getViewer() ? getViewer()->getKind() : kViewVR; }

void isVRView::setVolume(isImageData* v) { showVolume(v); }

bool isVRView::onMouseDown(float x, float y, int button) {
    // A touch makes this the active view of its layout.
    if (getLinkTarget())
        NSNotificationCenter::getInstance()->post(this, NSUI::kCmdActivateView, nullptr, getLinkTarget(), true);
    return isVRWindow::onMouseDown(x, y, button);
}

void isVRView::setActiveView(bool active) {
    activeView = active;
    // The frame is found again by name and created only on first activation, so deactivating a
    // never-active view does nothing.
    auto* frame = static_cast<engine::DrawNode*>(getChildByName("activeFrame"));
    if (!frame && active) {
        frame = engine::DrawNode::create();
        frame->setName("activeFrame");
        frame->setLineWidth(2);
        addScreenNode(frame, 95);
    }
    if (!frame) return;
    frame->clear();
    frame->setVisible(active);
    const engine::Size s = getContentSize();
    if (active)
        frame->drawRect({1, 1}, {s.width - 1, s.height - 1},
                        engine::Color4F(0x3d / 255.0f, 0x8b / 255.0f, 0xfd / 255.0f, 1));
}

void isVRView::onContentSizeChanged() {
    isVRWindow::onContentSizeChanged();
    if (activeView) setActiveView(true);
}

void isVRView::onCommand(int32_t id, NSNotificationData* d, engine::Ref* sender) {
    auto* link = static_cast<engine::Ref*>(getLinkTarget());
    isViewerVR* vr = getViewer();
    switch (id) {
        case NSUI::kCmdActivateView:
            // From the layout: another view became active.
            if (sender == link) setActiveView(false);
            else if (link) NSNotificationCenter::getInstance()->post(this, id, d, link, true);
            return;
        case NSUI::kCmdMaximise: {
            // Maximise protocol: the target fills the layout's area, the others are parked.
            const bool target = d && static_cast<uint32_t>(d->intValue3) == static_cast<uint32_t>(getObjectId());
            // A displaced view always goes back to its saved place and size, so the same command
            // both enters and leaves the maximised state.
            if (displaced) {
                displaced = false;
                setPosition(savedPosition);
                setContentSize(savedSize);
            } else {
                savedPosition = getPosition();
                savedSize = getContentSize();
                displaced = true;
                if (target) {
                    const engine::Vec2 parentPos = getParent() ? getParent()->getPosition() : engine::Vec2();
                    // Cancels the parent's offset; w and h come from the JSON text and are 0 when
                    // absent.
                    setPosition(-parentPos.x, -parentPos.y);
                    setContentSize({NSUI::UIJson::getJsonFloat(d->text, "w", 0), NSUI::UIJson::getJsonFloat(d->text, "h", 0)});
                } else {
                    setPosition(10000, 10000);
                    setContentSize({128, 128});
                }
            }
            if (activeView) setActiveView(true);
            // Only the target reports: 1 after maximising, 0 after restoring.
            if (target)
                NSNotificationCenter::getInstance()->postInt(this, NSUI::kNotifyMaximised, displaced ? 1 : 0, nullptr,
                                                             false);
            else if (vr) vr->getCamera().changed = false;
            return;
        }
        case NSUI::kCmdCopyImage: return;
        default: break;
    }
    // The viewer sees the command first, and the window handles only what the viewer does not
    // consume.
    if (vr && vr->onCommand(id, d)) return;
    isVRWindow::onCommand(id, d, sender);
}

}  // namespace isImageSDK
