// Touch, mouse and keyboard dispatch and the widgets that stand on them: no GL needed.
#include "engine/Button.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/Label.h"
#include "engine/Scene.h"
#include "engine/ScrollView.h"
#include "engine/Slider.h"
#include "engine/TextField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;

namespace {

// Each test gets a fresh scene run by the shared Director singleton. Its event dispatcher, with
// any listener added at a fixed priority, outlives the test, so tests that add such listeners
// remove them at the end.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene = Scene::create();
        d->runWithScene(scene);
        // A zero-length frame lets the director install the new scene before any input is
        // dispatched, without advancing time.
        d->stepFrame(0);
    }
    void TearDown() override {
        // Cancelling touch 0 drops any touch a failed test left half finished, so the next test
        // starts with no claimed touch; removing the children clears this test's widgets from the
        // scene.
        d->getEventDispatcher()->handleTouchCancelled(0);
        scene->removeAllChildren();
    }
    // A press and release at the same point with touch id 0, which is the pair a button needs
    // before it reports a click.
    void tap(Vec2 p) {
        dispatcher()->handleTouchBegan(0, p);
        dispatcher()->handleTouchEnded(0, p);
    }
    EventDispatcher* dispatcher() { return d->getEventDispatcher(); }
    // Buttons are added straight to the scene, so with equal z order one added later sits above
    // earlier ones and hears touches first.
    Button* button(Vec2 pos, Size size) {
        Button* b = Button::create();
        b->setContentSize(size);
        b->setPosition(pos);
        scene->addChild(b);
        return b;
    }
    Director* d = Director::getInstance();
    Scene* scene = nullptr;
};

// Searches depth first, each child before its own subtree and both before the next sibling; n
// itself is never tested, and null comes back when no Label lies below it.
Label* firstLabel(Node* n) {
    for (Node* c : n->getChildren()) {
        if (auto* l = dynamic_cast<Label*>(c)) return l;
        if (Label* l = firstLabel(c)) return l;
    }
    return nullptr;
}

}  // namespace

TEST_F(InputTest, SwallowedTouchDoesNotReachTheNodeBelow) {
    Button* below = button({100, 100}, {80, 40});
    Button* above = button({110, 100}, {80, 40});  // added later: drawn on top, hears first
    int belowClicks = 0, aboveClicks = 0;
    below->addClickEventListener([&](Widget*) { ++belowClicks; });
    above->addClickEventListener([&](Widget*) { ++aboveClicks; });
    // Centred and 80 wide, the buttons span x 60..140 and 70..150, so x 105 hits both; the upper
    // one swallows the touch and the lower one sees nothing.
    tap({105, 100});  // inside both
    EXPECT_EQ(aboveClicks, 1);
    EXPECT_EQ(belowClicks, 0);
    // Without swallowing, the touch goes on to the next listener, so both buttons click.
    above->setSwallowTouches(false);
    tap({105, 100});
    EXPECT_EQ(aboveClicks, 2);
    EXPECT_EQ(belowClicks, 1);
    above->setLocalZOrder(-1);  // now below: the other button hears first and swallows
    above->setSwallowTouches(true);
    tap({105, 100});
    EXPECT_EQ(belowClicks, 2);
    EXPECT_EQ(aboveClicks, 2);
    above->setVisible(false);
    below->setEnabled(false);
    tap({105, 100});
    // A hidden button and a disabled one both ignore the tap, so the total stays at the 4 clicks
    // from the earlier taps.
    EXPECT_EQ(belowClicks + aboveClicks, 4);
}

TEST_F(InputTest, ClickNeedsTheTouchToEndInsideAndHitAreaScales) {
    Button* b = button({100, 100}, {40, 20});
    int clicks = 0;
    std::vector<Widget::TouchEventType> events;
    b->addClickEventListener([&](Widget*) { ++clicks; });
    b->addTouchEventListener([&](Widget*, Widget::TouchEventType t) { events.push_back(t); });
    // Pressing inside highlights the button; moving outside clears the highlight but keeps the
    // touch, and ending outside gives no click.
    dispatcher()->handleTouchBegan(0, {100, 100});
    EXPECT_TRUE(b->isHighlighted());
    dispatcher()->handleTouchMoved(0, {200, 200});
    EXPECT_FALSE(b->isHighlighted());
    dispatcher()->handleTouchEnded(0, {200, 200});
    EXPECT_EQ(clicks, 0);
    // The press, the move and the end of the touch are each reported to the touch listener even
    // though no click follows.
    EXPECT_EQ(events.size(), 3u);
    // Centred on x 100 and 40 wide, the button spans 80..120, so x 125 misses.
    tap({125, 100});  // just outside the 40-wide picture
    EXPECT_EQ(clicks, 0);
    // Scale 2 widens the hit area to 80 wide, x 60..140, so the same point now clicks.
    b->setTouchAreaScale(2);
    tap({125, 100});
    EXPECT_EQ(clicks, 1);
}

TEST_F(InputTest, ListenerOrderFixedPrioritiesAroundTheSceneGraph) {
    std::vector<std::string> order;
    Node* n = Node::create();
    scene->addChild(n);
    auto make = [&](const std::string& name) {
        auto* l = EventListenerTouchOneByOne::create();
        // Returning false leaves the touch unclaimed, so every one-by-one listener hears the began
        // event and the recorded order shows who came first.
        l->onTouchBegan = [&order, name](Touch*, Event*) {
            order.push_back(name);
            return false;
        };
        return l;
    };
    dispatcher()->addEventListenerWithFixedPriority(make("after"), 5);
    dispatcher()->addEventListenerWithSceneGraphPriority(make("node"), n);
    dispatcher()->addEventListenerWithFixedPriority(make("before"), -5);
    auto* all = EventListenerTouchAllAtOnce::create();
    all->onTouchesBegan = [&](const std::vector<Touch*>& t, Event*) { order.push_back("all" + std::to_string(t.size())); };
    dispatcher()->addEventListenerWithSceneGraphPriority(all, n);
    tap({1, 1});
    // Negative fixed priorities run before scene graph listeners and positive ones after; the
    // all-at-once listener comes last and gets a vector holding the one touch.
    EXPECT_EQ(order, (std::vector<std::string>{"before", "node", "after", "all1"}));
    n->removeFromParent();  // a node's listeners go quiet when it leaves the scene
    order.clear();
    tap({1, 1});
    EXPECT_EQ(order, (std::vector<std::string>{"before", "after"}));
    // Clears the fixed-priority listeners so they do not fire in later tests on the shared
    // dispatcher.
    dispatcher()->removeAllEventListeners();
}

TEST_F(InputTest, TouchKeepsPreviousAndStartLocations) {
    auto* l = EventListenerTouchOneByOne::create();
    Vec2 start, prev, now;
    // Claiming the touch by returning true is what makes this listener receive the later moves.
    l->onTouchBegan = [](Touch*, Event*) { return true; };
    l->onTouchMoved = [&](Touch* t, Event*) {
        start = t->getStartLocation();
        prev = t->getPreviousLocation();
        now = t->getLocation();
    };
    dispatcher()->addEventListenerWithFixedPriority(l, -1);
    dispatcher()->handleTouchBegan(0, {10, 10});
    dispatcher()->handleTouchMoved(0, {20, 15});
    dispatcher()->handleTouchMoved(0, {30, 25});
    dispatcher()->handleTouchEnded(0, {30, 25});
    // After two moves the start stays at the press point, the previous location is the first move
    // and the location is the second.
    EXPECT_EQ(start, Vec2(10, 10));
    EXPECT_EQ(prev, Vec2(20, 15));
    EXPECT_EQ(now, Vec2(30, 25));
    dispatcher()->removeEventListener(l);
}

TEST_F(InputTest, MouseStopsPropagationAndKeyboardReachesAll) {
    int first = 0, second = 0;
    auto* a = EventListenerMouse::create();
    a->onMouseDown = [&](EventMouse* e) {
        ++first;
        // Stopping propagation on a right press keeps the lower-priority listener b from hearing
        // it.
        if (e->getMouseButton() == EventMouse::kRight) e->stopPropagation();
    };
    auto* b = EventListenerMouse::create();
    b->onMouseDown = [&](EventMouse*) { ++second; };
    dispatcher()->addEventListenerWithFixedPriority(a, -2);
    dispatcher()->addEventListenerWithFixedPriority(b, -1);
    EventMouse left(EventMouse::Kind::Down);
    left.button = EventMouse::kLeft;
    dispatcher()->dispatchMouseEvent(left);
    EventMouse right(EventMouse::Kind::Down);
    right.button = EventMouse::kRight;
    dispatcher()->dispatchMouseEvent(right);
    // a at priority -2 runs before b at -1 and hears both presses; b hears only the left one,
    // giving 2 and 1.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    int keys = 0;
    auto* k = EventListenerKeyboard::create();
    // The comparison adds 1 only for escape presses.
    k->onKeyPressed = [&](int code, Event*) { keys += code == kKeyEscape; };
    dispatcher()->addEventListenerWithFixedPriority(k, 1);
    EventKeyboard esc(kKeyEscape, true);
    dispatcher()->dispatchKeyboardEvent(esc);
    EXPECT_EQ(keys, 1);
    for (auto* l : std::initializer_list<EventListener*>{a, b, k}) dispatcher()->removeEventListener(l);
}

TEST_F(InputTest, SliderFollowsTheTouchAndReportsUserChangesOnly) {
    Slider* s = Slider::create();
    s->setContentSize({200, 20});
    s->setPosition(200, 100);  // spans x 100..300
    scene->addChild(s);
    std::vector<Slider::EventType> events;
    s->addEventListener([&](Slider*, Slider::EventType t) { events.push_back(t); });
    // Setting the percent from code raises no event; only touches are reported.
    s->setPercent(30);
    EXPECT_TRUE(events.empty());
    dispatcher()->handleTouchBegan(0, {150, 100});
    // The touch at x 150 lies 50 into the 200-wide track that starts at 100: 50 / 200 = 25
    // percent, so the ball jumps to the touch.
    EXPECT_EQ(s->getPercent(), 25);
    dispatcher()->handleTouchMoved(0, {400, 100});  // beyond the end: clamped
    EXPECT_EQ(s->getPercent(), 100);
    dispatcher()->handleTouchEnded(0, {400, 100});
    EXPECT_EQ(events.front(), Slider::EventType::SlideBallDown);
    EXPECT_EQ(events.back(), Slider::EventType::SlideBallUp);
    // Values below 0 clamp to 0, just as a drag beyond the end clamped to 100.
    s->setPercent(-5);
    EXPECT_EQ(s->getPercent(), 0);
}

TEST_F(InputTest, ScrollViewDragsBouncesAndCancelsChildButtons) {
    ScrollView* sv = ScrollView::create();
    sv->setContentSize({100, 100});
    sv->setAnchorPoint({0, 0});
    sv->setPosition(0, 0);
    // The 300-tall container in a 100-tall view can sit at y -200, its top at the view's top, up
    // to 0, its bottom at the view's bottom.
    sv->setInnerContainerSize({100, 300});
    scene->addChild(sv);
    EXPECT_FLOAT_EQ(sv->getInnerContainerPosition().y, -200);  // starts at the top
    Button* b = Button::create();
    b->setContentSize({100, 50});
    b->setPosition(50, 275);  // top row of the content: visible at y 75
    sv->addChild(b);
    int clicks = 0;
    b->addClickEventListener([&](Widget*) { ++clicks; });
    // A plain tap at view y 75, where content y 275 shows, lands on the button and clicks.
    tap({50, 75});
    EXPECT_EQ(clicks, 1);
    // Dragging from the button scrolls and the press is not a click.
    dispatcher()->handleTouchBegan(0, {50, 75});
    // The moves add up to 50 units upward; the view takes the touch over from the button,
    // cancelling its press, so the release gives no click.
    dispatcher()->handleTouchMoved(0, {50, 80});
    dispatcher()->handleTouchMoved(0, {50, 95});
    dispatcher()->handleTouchMoved(0, {50, 125});
    dispatcher()->handleTouchEnded(0, {50, 125});
    EXPECT_EQ(clicks, 1);
    EXPECT_GT(sv->getInnerContainerPosition().y, -200);
    // 300 frames at 1/60 s give five seconds for the scroll to settle within -200..0 and come to
    // rest.
    for (int i = 0; i < 300; ++i) d->stepFrame(1.0f / 60);
    float y = sv->getInnerContainerPosition().y;
    EXPECT_GE(y, -200);
    EXPECT_LE(y, 0);
    EXPECT_FALSE(sv->isScrolling());
    // Pulling past the bottom edge springs back to it.
    sv->jumpToBottom();
    // jumpToBottom sets y to 0, so dragging 50 units further up pulls the content past its limit.
    dispatcher()->handleTouchBegan(0, {50, 50});
    dispatcher()->handleTouchMoved(0, {50, 60});
    dispatcher()->handleTouchMoved(0, {50, 100});
    EXPECT_GT(sv->getInnerContainerPosition().y, 0);  // over-pulled
    dispatcher()->handleTouchEnded(0, {50, 100});
    for (int i = 0; i < 300; ++i) d->stepFrame(1.0f / 60);
    // After release the bounce returns the container to exactly 0, the bottom edge.
    EXPECT_FLOAT_EQ(sv->getInnerContainerPosition().y, 0);
    // Clicks outside the clipped view do not reach content scrolled out of it.
    sv->jumpToTop();
    // jumpToTop puts y back at -200, so content y 25 shows at 25 - 200 = -175, outside the view
    // clipped to 0..100, and the tap there reaches nothing.
    b->setPosition(50, 25);  // content y 25 is at view y -175: outside
    tap({50, -175});
    EXPECT_EQ(clicks, 1);
}

TEST_F(InputTest, TextFieldEditingMaskingAndLimits) {
    TextField* f = TextField::create("name", "", 16);
    f->setPosition(200, 200);
    scene->addChild(f);
    std::vector<TextField::EventType> events;
    f->addEventListener([&](TextField*, TextField::EventType t) { events.push_back(t); });
    // Tapping the field attaches it and makes it the dispatcher's text input delegate, which then
    // gets dispatched text and key presses.
    tap({200, 200});
    EXPECT_TRUE(f->isAttached());
    EXPECT_EQ(dispatcher()->getTextInputDelegate(), f);
    // Text stops at the first newline and the rest is dropped.
    dispatcher()->dispatchTextInput("héllo\nignored");
    EXPECT_EQ(f->getString(), "héllo");
    f->setMaxLengthEnabled(true);
    f->setMaxLength(7);
    // The limit counts characters, not bytes: "héllo" is 5 characters, leaving room for 2 of the 3
    // added ones.
    dispatcher()->dispatchTextInput("日本語");  // two of three fit
    EXPECT_EQ(f->getString(), "héllo日本");
    // At 7 characters the field is full and further input is dropped.
    dispatcher()->dispatchTextInput("x");
    EXPECT_EQ(f->getString(), "héllo日本");
    EventKeyboard bs(kKeyBackspace, true);
    // Backspace removes one whole character even where that character takes several bytes.
    dispatcher()->dispatchKeyboardEvent(bs);
    EXPECT_EQ(f->getString(), "héllo日");
    // Masking changes only what the inner label shows; getString still returns the real text.
    f->setPasswordEnabled(true);
    Label* shown = firstLabel(f);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getString(), "******");  // one mask per character, not per byte
    EXPECT_EQ(f->getString(), "héllo日");
    tap({10, 10});  // elsewhere: the keyboard goes away
    EXPECT_FALSE(f->isAttached());
    EXPECT_EQ(dispatcher()->getTextInputDelegate(), nullptr);
    // The listener heard attach first and detach last.
    EXPECT_EQ(events.front(), TextField::EventType::Attach);
    EXPECT_EQ(events.back(), TextField::EventType::Detach);
    // Six deletions remove the six characters one by one.
    for (int i = 0; i < 6; ++i) f->deleteBackward();
    EXPECT_EQ(f->getString(), "");
    f->deleteBackward();  // nothing left: harmless
}
