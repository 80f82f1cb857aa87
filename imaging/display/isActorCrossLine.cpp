#include "imaging/display/isActorCrossLine.h"

#include "engine/Director.h"
#include "engine/Scheduler.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isRenderWindow.h"

#include <algorithm>

namespace isImageSDK {

using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;
using NSUI::UIJson;

namespace {
const char* const kHideKey = "_is_actor_crossline";
}

isActorCrossLine* isActorCrossLine::create() {
    auto* a = new isActorCrossLine();
    if (!a->init()) {
        delete a;
        return nullptr;
    }
    a->autorelease();
    return a;
}

bool isActorCrossLine::init() { return isActorObject::init(); }

isActorCrossLine::~isActorCrossLine() { release_(); }

void isActorCrossLine::release_() {
    if (released) return;
    engine::Director::getInstance()->getScheduler()->unschedule(kHideKey, this);
    isActorObject::release_();
    lineNode = nullptr;
    tagNode = nullptr;
    frameNode = nullptr;
}

void isActorCrossLine::attach(isRenderWindowBase* window) {
    if (renderWindow || !window) return;
    isActorObject::attach(window);
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    centre->removeObservers(this);
    centre->addObserver(this, window,
                        [this](engine::Ref*, uint32_t, NSNotificationData* d) {
                            if (!d) return;
                            const std::string& j = d->text;
                            auto f = [&j](const char* k) { return UIJson::getJsonFloat(j, k, 0); };
                            setFrame({f("nx1"), f("nx2"), f("nx3")}, {f("ny1"), f("ny2"), f("ny3")},
                                     {f("nz1"), f("nz2"), f("nz3")}, {f("x"), f("y"), f("z")});
                        },
                        NSUI::kNotifyViewFrame);
    centre->addObserver(
        this, window, [this](engine::Ref*, uint32_t, NSNotificationData*) { onDrawRequest(); },
        NSUI::kNotifyDrawRequest);
    centre->addObserver(
        this, window, [this](engine::Ref*, uint32_t, NSNotificationData*) { linesDirty = true; },
        NSUI::kNotifyCameraChanged);
}

void isActorCrossLine::setFrame(engine::Vec3 u, engine::Vec3 v, engine::Vec3 n, engine::Vec3 c) {
    axisU = u;
    axisV = v;
    normal = n;
    centre = c;
    linesDirty = true;
}

void isActorCrossLine::showLines(bool on) {
    if (!lineNode) {
        lineNode = isNodeLine::create();
        lineNode->setName("crossLines");
        lineNode->lineWidth = 4;
        lineNode->setVisible(false);
        addWorldNode(lineNode);
    }
    if (on == linesShown) return;
    linesShown = on;
    lineNode->setVisible(on);
}

void isActorCrossLine::drawFrame() {
    if (!frameNode || !renderWindow) return;
    const engine::Size s = renderWindow->getContentSize();
    frameNode->clear();
    frameNode->drawRect({1, 1}, {s.width - 1, s.height - 1}, colours[colourIndex]);
}

void isActorCrossLine::showFrame(bool on) {
    if (!frameNode) {
        frameNode = engine::DrawNode::create();
        frameNode->setName("crossFrame");
        frameNode->setLineWidth(4);
        frameNode->setVisible(false);
        addScreenNode(frameNode, 90);
    }
    if (on == frameShown) return;
    frameShown = on;
    frameNode->setVisible(on);
    drawFrame();
}

void isActorCrossLine::showTag() {
    if (!tagNode) {
        tagNode = engine::DrawNode::create();
        tagNode->setName("crossTag");
        addScreenNode(tagNode, 90);
    }
    if (tagDrawn || !renderWindow) return;
    tagDrawn = true;
    tagShown = true;
    tagColour = colours[colourIndex];
    tagNode->setVisible(true);
    placeTag();
}

void isActorCrossLine::placeTag() {
    if (!tagDrawn || !tagNode || !renderWindow) return;
    const engine::Size s = renderWindow->getContentSize();
    tagNode->clear();
    tagNode->drawSolidRect({s.width - kTagFar, s.height - kTagFar}, {s.width - kTagNear, s.height - kTagNear}, tagColour);
    // The corner texts beside the tag make room for it.
    if (auto* w = dynamic_cast<isRenderWindow*>(renderWindow))
        if (isActorOverlay* o = w->getActors() ? w->getActors()->findOverlayActor() : nullptr) o->relayout();
}

void isActorCrossLine::setColourIndex(int i) {
    if (i == colourIndex || i < 0 || i > 2) return;
    colourIndex = i;
    if (frameShown) drawFrame();
}

void isActorCrossLine::hideLines() {
    if (lineNode) lineNode->setVisible(false);
}

void isActorCrossLine::onDrawRequest() {
    if (!linesDirty || !renderWindow) return;
    linesDirty = false;
    if (!lineNode || !linesShown) return;
    lineNode->clearLines();
    lineNode->setVisible(true);
    isCamera* cam = renderWindow->getWorldCamera();
    const engine::Vec3 a = cam->screenToWorld({0, 0, 1}), b = cam->screenToWorld({0, 30, 1});
    const float g = std::max((a - b).length(), 2.0f);
    lastGap = g;
    static const int pairs[3][2] = {{2, 1}, {2, 0}, {1, 0}};
    const engine::Color4F& ca = colours[pairs[colourIndex][0]];
    const engine::Color4F& cb = colours[pairs[colourIndex][1]];
    const engine::Vec3 c = centre;
    lineNode->addLine(c + axisU * g, c + axisU * 10000.0f, ca);
    lineNode->addLine(c - axisU * g, c - axisU * 10000.0f, ca);
    lineNode->addLine(c + axisV * g, c + axisV * 10000.0f, cb);
    lineNode->addLine(c - axisV * g, c - axisV * 10000.0f, cb);
    engine::Scheduler* s = engine::Director::getInstance()->getScheduler();
    s->unschedule(kHideKey, this);
    s->schedule([this](float) { hideLines(); }, this, 1.0f, 0, 5.0f, false, kHideKey);
}

}  // namespace isImageSDK
