// Scene graph, actions and layout maths: no GL needed.
#include "engine/Action.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/Layout.h"
#include "engine/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace engine;

namespace {

// Records lifecycle calls so tests can check their order.
class Probe : public Node {
public:
    // The log is borrowed and must outlive the probe; the probe is autoreleased like nodes from
    // Node::create.
    static Probe* create(std::vector<std::string>* log, std::string name) {
        auto* p = new Probe();
        p->log_ = log;
        p->setName(std::move(name));
        p->autorelease();
        return p;
    }
    // Node::onEnter runs before the log line, so children log before their parent: p holding q
    // logs "enter q", then "enter p".
    void onEnter() override {
        Node::onEnter();
        log_->push_back("enter " + getName());
    }
    // Logs before Node::onExit, so on exit a parent logs before its children.
    void onExit() override {
        log_->push_back("exit " + getName());
        Node::onExit();
    }
    std::vector<std::string>* log_ = nullptr;
};

void expectNear(Vec2 a, Vec2 b) {
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
}

// Runs the scene and steps a zero-length frame before returning; the tests then expect nodes added
// to it to be running.
Scene* runFreshScene() {
    Scene* s = Scene::create();
    Director::getInstance()->runWithScene(s);
    Director::getInstance()->stepFrame(0);
    return s;
}

}  // namespace

TEST(SceneGraph, ChildrenOrderNamesTagsAndIds) {
    Node* root = Node::create();
    Node* a = Node::create();
    Node* b = Node::create();
    Node* c = Node::create();
    // a and c share z 5, while b has z -1 and int tag 7, so sorting gives b, a, c.
    root->addChild(a, 5, "a");
    root->addChild(b, -1, 7);
    root->addChild(c, 5, "c");
    root->sortAllChildren();
    ASSERT_EQ(root->getChildrenCount(), 3u);
    EXPECT_EQ(root->getChildren()[0], b);  // lower z first
    EXPECT_EQ(root->getChildren()[1], a);  // equal z: insertion order
    EXPECT_EQ(root->getChildren()[2], c);
    EXPECT_EQ(root->getChildByTag(7), b);
    Node* deep = Node::create();
    deep->setName("deep");
    c->addChild(deep);
    // findChildByName searches the whole subtree, so it reaches deep under c.
    EXPECT_EQ(root->findChildByName("deep"), deep);
    EXPECT_EQ(root->getChildByName("deep"), nullptr);  // direct children only
    EXPECT_NE(a->getObjectId(), b->getObjectId());
    Node* other = Node::create();
    other->addChild(a);  // already has a parent: refused
    EXPECT_EQ(a->getParent(), root);
    c->removeFromParent();
    EXPECT_EQ(root->findChildByName("deep"), nullptr);
}

TEST(SceneGraph, EnterAndExitReachTheWholeSubtree) {
    std::vector<std::string> log;
    Scene* s = runFreshScene();
    Probe* p = Probe::create(&log, "p");
    Probe* q = Probe::create(&log, "q");
    p->addChild(q);
    EXPECT_FALSE(q->isRunning());
    s->addChild(p);
    EXPECT_TRUE(q->isRunning());
    Probe* late = Probe::create(&log, "late");
    q->addChild(late);  // joins a running tree: entered at once
    p->removeFromParent();
    // Enter is logged children first and exit parent first, because of the order inside Probe's
    // overrides.
    EXPECT_EQ(log, (std::vector<std::string>{"enter q", "enter p", "enter late", "exit p", "exit q", "exit late"}));
}

// A child that removes a sibling while the tree leaves the stage (a button taking its
// tooltip away): the sibling leaves once, and nothing touches it after it is gone.
TEST(SceneGraph, AChildMayRemoveASiblingWhileTheTreeExits) {
    // Removes its sibling from its own onExit while the holder's exit pass is still walking the
    // children.
    class Remover : public Probe {
    public:
        Node* sibling = nullptr;
        void onExit() override {
            Probe::onExit();
            if (sibling) sibling->removeFromParent();
        }
    };
    std::vector<std::string> log;
    Scene* s = runFreshScene();
    Node* holder = Node::create();
    s->addChild(holder);
    // Built by hand because Probe::create returns a plain Probe.
    auto* remover = new Remover();
    remover->log_ = &log;
    remover->setName("remover");
    remover->autorelease();
    Probe* tip = Probe::create(&log, "tip");
    holder->addChild(remover);
    holder->addChild(tip);
    remover->sibling = tip;
    tip->retain();  // kept alive to count its exits
    log.clear();
    holder->removeFromParent();
    // tip exits once, although both remover and the holder's exit pass reach it.
    EXPECT_EQ(log, (std::vector<std::string>{"exit remover", "exit tip"}));
    EXPECT_EQ(tip->getParent(), nullptr);
    EXPECT_FALSE(tip->isRunning());
    tip->release();
}

TEST(SceneGraph, SpaceConversionsFollowAnchorRotationAndScale) {
    Node* parent = Node::create();
    parent->setPosition(100, 50);
    Node* n = Node::create();
    n->setContentSize({40, 20});
    n->setAnchorPoint({0.5f, 0.5f});
    n->setPosition(10, 10);
    n->setScale(2);
    parent->addChild(n);
    // The anchor (20, 10) sits at the position; scale 2 about it.
    expectNear(n->convertToWorldSpace({20, 10}), {110, 60});
    // (0, 0) is (-20, -10) from the anchor, scaled to (-40, -20), so it lands at (70, 40).
    expectNear(n->convertToWorldSpace({0, 0}), {70, 40});
    expectNear(n->convertToNodeSpace({70, 40}), {0, 0});
    expectNear(n->convertToNodeSpaceAR({110, 60}), {0, 0});
    n->setRotation(90);  // counter-clockwise
    // (40, 10) is (20, 0) from the anchor, scaled to (40, 0) and turned to (0, 40), giving world
    // (110, 100).
    expectNear(n->convertToWorldSpace({40, 10}), {110, 100});
    // 40 by 20 scaled by 2 is 80 by 40; the quarter turn swaps the sides.
    Rect box = n->getBoundingBox();
    EXPECT_NEAR(box.size.width, 40, 1e-3);
    EXPECT_NEAR(box.size.height, 80, 1e-3);
    n->setIgnoreAnchorPointForPosition(true);
    n->setRotation(0);
    n->setScale(1);
    // With the anchor ignored, the node's origin sits at its position: (100, 50) + (10, 10).
    expectNear(n->convertToWorldSpace({0, 0}), {110, 60});
}

TEST(SceneGraph, OpacityAndColourMultiplyDownTheTree) {
    Node* a = Node::create();
    Node* b = Node::create();
    a->addChild(b);
    a->setOpacity(128);
    b->setOpacity(128);
    // 128 × 128 / 255 = 64.25, kept as 64.
    EXPECT_EQ(b->getDisplayedOpacity(), 64);
    a->setColor({255, 0, 128});
    b->setColor({128, 255, 255});
    // Per channel: 255 × 128 / 255 = 128, 0 × 255 = 0, 128 × 255 / 255 = 128.
    EXPECT_EQ(b->getDisplayedColor(), Color3B(128, 0, 128));
}

TEST(SceneGraph, CamerasRegisterInDepthOrderAndFreeFlagsAreFound) {
    Scene* s = runFreshScene();
    Camera* c1 = Camera::createOrthographic(100, 100, -10, 10);
    Camera* c2 = Camera::createPerspective(60, 1, 1, 1000);
    c1->setDepth(5);
    c2->setDepth(-1);
    c1->setCameraFlag(2);
    s->addChild(c1);
    Node* holder = Node::create();
    s->addChild(holder);
    holder->addChild(c2);  // cameras below the scene's direct children register too
    // With flag 2 taken by c1, the next free flag is 3.
    EXPECT_EQ(s->nextFreeCameraFlag(), 3u);
    ASSERT_EQ(s->getCameras().size(), 3u);
    // Three cameras sorted by depth: c2 at -1, then the scene's default camera, then c1 at 5.
    EXPECT_EQ(s->getCameras()[0], c2);
    EXPECT_EQ(s->getCameras()[1], s->getDefaultCamera());
    EXPECT_EQ(s->getCameras()[2], c1);
    holder->removeFromParent();
    EXPECT_EQ(s->getCameras().size(), 2u);
    for (unsigned f = 3; f < 40; ++f) {  // far more than 26 cameras
        Camera* c = Camera::createOrthographic(10, 10, -1, 1);
        c->setCameraFlag(f);
        s->addChild(c);
    }
    // Flags 2 to 39 are taken, so 40 is next.
    EXPECT_EQ(s->nextFreeCameraFlag(), 40u);
    EXPECT_NE(s->findCameraByFlag(39), nullptr);
}

TEST(SceneGraph, CameraProjectAndUnprojectAreInverse) {
    runFreshScene();
    Camera* c = Camera::createPerspective(60, 1.5f, 1, 2000);
    c->setPosition3D({100, 50, 500});
    c->lookAt({100, 50, 0}, {0, 1, 0});
    Vec3 w(120, 70, 0);
    Vec3 s = c->project(w);
    // Projecting to the window and back should return the world point within 0.05.
    Vec3 back = c->unproject(s);
    EXPECT_NEAR(back.x, w.x, 0.05);
    EXPECT_NEAR(back.y, w.y, 0.05);
    EXPECT_NEAR(back.z, w.z, 0.05);
    // The look-at target projects to the window centre.
    Vec3 centre = c->project({100, 50, 0});
    Size win = Director::getInstance()->getWinSize();
    EXPECT_NEAR(centre.x, win.width / 2, 1e-2);
    EXPECT_NEAR(centre.y, win.height / 2, 1e-2);
}

TEST(Actions, TimedActionsEndExactlyAndSequencesChain) {
    Scene* s = runFreshScene();
    Node* n = Node::create();
    s->addChild(n);
    std::vector<std::string> log;
    // Timeline: move until 0.5 s, delay until 0.75 s, then the callback, then a 0.1 s fade.
    n->runAction(Sequence::create({MoveTo::create(0.5f, {100, 0}), DelayTime::create(0.25f),
                                   CallFunc::create([&] { log.push_back("done"); }), FadeTo::create(0.1f, 0)}));
    Director* d = Director::getInstance();
    d->stepFrame(0.25f);
    // A quarter second of the half-second move from 0 to 100 is halfway.
    EXPECT_NEAR(n->getPositionX(), 50, 1e-3);
    d->stepFrame(0.3f);
    EXPECT_FLOAT_EQ(n->getPositionX(), 100);  // clamped to its end, never past it
    EXPECT_TRUE(log.empty());
    d->stepFrame(0.25f);
    // At 0.8 s the 0.75 s mark is past, so the callback has run once.
    EXPECT_EQ(log.size(), 1u);
    d->stepFrame(0.2f);
    EXPECT_EQ(n->getOpacity(), 0);
    // By 1.0 s the fade is done and the finished sequence is gone.
    EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
    n->runAction(RepeatForever::create(RotateBy::create(1, 360)));
    for (int i = 0; i < 5; ++i) d->stepFrame(0.5f);
    EXPECT_EQ(n->getNumberOfRunningActions(), 1u);
    n->removeFromParent();  // cleanup stops it
    EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
}

TEST(Actions, PausedWhileTheNodeIsOffstage) {
    Scene* s = runFreshScene();
    Node* n = Node::create();
    // retain keeps n while it has no parent; the closing release balances it.
    n->retain();
    n->runAction(MoveBy::create(1, {10, 0}));
    Director::getInstance()->stepFrame(0.5f);
    // Off stage, the half second does not move the node.
    EXPECT_FLOAT_EQ(n->getPositionX(), 0);
    s->addChild(n);
    Director::getInstance()->stepFrame(0.5f);
    // On stage, 0.5 s of the 1 s move covers half of its 10 points.
    EXPECT_NEAR(n->getPositionX(), 5, 1e-3);
    n->removeFromParent();
    n->release();
}

struct LayoutCase {
    Layout::Type type;
    LayoutParameter::Gravity gravity;
    LayoutParameter::Align align;
    // Margin order is left, top, right, bottom, as the cases' numbers show.
    Margin margin;
    Vec2 firstBottomLeft, secondBottomLeft;
};

class LayoutMaths : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutMaths, ChildrenLandAtTheirComputedCorners) {
    const LayoutCase& c = GetParam();
    Layout* l = Layout::create();
    l->setContentSize({200, 100});
    l->setLayoutType(c.type);
    std::vector<Widget*> kids;
    for (int i = 0; i < 2; ++i) {
        Widget* w = Widget::create();
        w->setContentSize({40, 20});
        w->setAnchorPoint({0.5f, 0.5f});  // positions are centres; the test compares corners
        LayoutParameter p;
        p.gravity = c.gravity;
        p.align = c.align;
        p.margin = c.margin;
        w->setLayoutParameter(p);
        l->addChild(w);
        kids.push_back(w);
    }
    l->forceDoLayout();
    expectNear(kids[0]->getBoundingBox().origin, c.firstBottomLeft);
    expectNear(kids[1]->getBoundingBox().origin, c.secondBottomLeft);
}

using G = LayoutParameter::Gravity;
using A = LayoutParameter::Align;
// Vertical case one: top margin 10 puts the first child's top at 90 and its bottom at 70. The
// second child sits below bottom margin 2 and its own top margin 10, so its top is 58 and its
// bottom 38. Horizontal: 4 + 40 + 1 + 4 = 49. Right gravity: 200 - 3 - 40 = 157. Centring: (200 -
// 40) / 2 = 80. Relative cases put both children on the same corner.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutMaths,
    ::testing::Values(
        LayoutCase{Layout::Type::Vertical, G::None, A::None, {5, 10, 0, 2}, {5, 70}, {5, 38}},
        LayoutCase{Layout::Type::Vertical, G::Right, A::None, {0, 0, 3, 0}, {157, 80}, {157, 60}},
        LayoutCase{Layout::Type::Vertical, G::CenterHorizontal, A::None, {}, {80, 80}, {80, 60}},
        LayoutCase{Layout::Type::Horizontal, G::None, A::None, {4, 6, 1, 0}, {4, 74}, {49, 74}},
        LayoutCase{Layout::Type::Horizontal, G::Bottom, A::None, {0, 0, 0, 7}, {0, 7}, {40, 7}},
        LayoutCase{Layout::Type::Relative, G::None, A::TopRight, {0, 5, 5, 0}, {155, 75}, {155, 75}},
        LayoutCase{Layout::Type::Relative, G::None, A::Center, {}, {80, 40}, {80, 40}},
        LayoutCase{Layout::Type::Relative, G::None, A::BottomLeft, {3, 0, 0, 4}, {3, 4}, {3, 4}}));

TEST(SceneGraph, MessageNodeHidesAfterItsTimeAndANewMessageRestartsIt) {
    Scene* s = runFreshScene();
    Node* box = Node::create();
    s->addChild(box);
    Director* d = Director::getInstance();
    s->setMessageNode(box, 2.0f);
    EXPECT_TRUE(box->isVisible());
    for (int i = 0; i < 15; ++i) d->stepFrame(0.1f);
    s->setMessageNode(box, 2.0f);  // a second message within the first one's time
    for (int i = 0; i < 15; ++i) d->stepFrame(0.1f);
    // 3 s after the first message but only 1.5 s after the second: the new timer replaced the old
    // one.
    EXPECT_TRUE(box->isVisible());
    for (int i = 0; i < 10; ++i) d->stepFrame(0.1f);
    // 2.5 s after the second message its 2 s are over.
    EXPECT_FALSE(box->isVisible());
}
