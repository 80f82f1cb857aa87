/*
 * Implements timed changes of a node and the composites that chain and repeat them. Each create()
 * builds its action through make, so it comes back autoreleased. FiniteTimeAction::step turns the
 * elapsed time into t between 0 and 1 and calls update(t). The subclasses capture their start
 * values in startWithTarget, so it must run before the first step, and a null target makes step do
 * nothing. Sequence retains its children and starts each one as the one before it ends.
 * RepeatForever retains one action and restarts it whenever it is done.
 */
#include "engine/Action.h"

#include "engine/Node.h"

#include <algorithm>

namespace engine {

namespace {
// The object is allocated and autoreleased before return. The composites below retain the actions
// they keep.
template <class T, class... A>
T* make(A&&... args) {
    auto* a = new T(std::forward<A>(args)...);
    a->autorelease();
    return a;
}
}  // namespace

void FiniteTimeAction::startWithTarget(Node* target) {
    Action::startWithTarget(target);
    elapsed_ = 0;
    started_ = true;
}

void FiniteTimeAction::step(float dt) {
    if (!target_) return;
    elapsed_ += dt;
    // With duration 2, an elapsed time of 0.5 gives t=0.25, and 2.3 clamps to t=1, so the last
    // step lands exactly on the end value. A duration of 0 or less gives t=1 on the first step.
    float t = duration_ <= 0 ? 1.0f : std::min(1.0f, elapsed_ / duration_);
    if (duration_ <= 0) elapsed_ = std::max(elapsed_, 0.0f);
    update(t);
    if (duration_ <= 0) elapsed_ = duration_;
}

MoveTo* MoveTo::create(float duration, Vec2 p) {
    auto* a = make<MoveTo>();
    a->duration_ = duration;
    a->end_ = p;
    return a;
}
MoveBy* MoveBy::create(float duration, Vec2 d) {
    auto* a = make<MoveBy>();
    a->duration_ = duration;
    a->delta_ = d;
    a->relative_ = true;
    return a;
}
void MoveTo::startWithTarget(Node* t) {
    FiniteTimeAction::startWithTarget(t);
    start_ = t->getPosition();
    // The end is worked out from the position at start. MoveBy with delta (5,5) from (10,0) ends
    // at (15,5), and running it again moves on from wherever the node is then.
    if (relative_) end_ = start_ + delta_;
}
void MoveTo::update(float t) { target_->setPosition(start_ + (end_ - start_) * t); }

FadeTo* FadeTo::create(float duration, std::uint8_t o) {
    auto* a = make<FadeTo>();
    a->duration_ = duration;
    a->to_ = o;
    return a;
}
FadeIn* FadeIn::create(float duration) {
    auto* a = make<FadeIn>();
    a->duration_ = duration;
    a->to_ = 255;
    return a;
}
FadeOut* FadeOut::create(float duration) {
    auto* a = make<FadeOut>();
    a->duration_ = duration;
    a->to_ = 0;
    return a;
}
void FadeTo::startWithTarget(Node* t) {
    FiniteTimeAction::startWithTarget(t);
    from_ = t->getOpacity();
}
void FadeTo::update(float t) {
    // The +0.5 rounds to the nearest value: fading 0 to 255 at t=0.5 gives 127.5+0.5, which
    // truncates to 128.
    target_->setOpacity(static_cast<std::uint8_t>(from_ + (static_cast<float>(to_) - from_) * t + 0.5f));
}

ScaleTo* ScaleTo::create(float duration, float sx, float sy) {
    auto* a = make<ScaleTo>();
    a->duration_ = duration;
    a->to_ = {sx, sy};
    return a;
}
ScaleBy* ScaleBy::create(float duration, float sx, float sy) {
    auto* a = make<ScaleBy>();
    a->duration_ = duration;
    a->by_ = {sx, sy};
    a->relative_ = true;
    return a;
}
void ScaleTo::startWithTarget(Node* t) {
    FiniteTimeAction::startWithTarget(t);
    from_ = {t->getScaleX(), t->getScaleY()};
    // ScaleBy multiplies the current scale: a scale of 2 with a factor of 1.5 ends at 3.
    if (relative_) to_ = {from_.x * by_.x, from_.y * by_.y};
}
void ScaleTo::update(float t) {
    target_->setScale(from_.x + (to_.x - from_.x) * t, from_.y + (to_.y - from_.y) * t);
}

RotateBy* RotateBy::create(float duration, float deg) {
    auto* a = make<RotateBy>();
    a->duration_ = duration;
    a->by_ = deg;
    return a;
}
void RotateBy::startWithTarget(Node* t) {
    FiniteTimeAction::startWithTarget(t);
    from_ = t->getRotation();
}
// The rotation is relative to the angle at start: 30 degrees by 90 ends at 120.
void RotateBy::update(float t) { target_->setRotation(from_ + by_ * t); }

TintTo* TintTo::create(float duration, Color3B c) {
    auto* a = make<TintTo>();
    a->duration_ = duration;
    a->to_ = c;
    return a;
}
void TintTo::startWithTarget(Node* t) {
    FiniteTimeAction::startWithTarget(t);
    from_ = t->getColor();
}
void TintTo::update(float t) {
    auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a + (static_cast<float>(b) - a) * t + 0.5f);
    };
    target_->setColor({mix(from_.r, to_.r), mix(from_.g, to_.g), mix(from_.b, to_.b)});
}

DelayTime* DelayTime::create(float duration) {
    auto* a = make<DelayTime>();
    a->duration_ = duration;
    return a;
}

CallFunc* CallFunc::create(std::function<void()> fn) {
    auto* a = make<CallFunc>();
    a->fn_ = std::move(fn);
    return a;
}
// fn_ fires on the first update only; later updates return at once.
void CallFunc::update(float) {
    if (called_) return;
    called_ = true;
    if (fn_) fn_();
}

// A single null argument makes the whole sequence null. The check loop runs before anything is
// retained, so nothing leaks.
Sequence* Sequence::create(std::initializer_list<FiniteTimeAction*> actions) {
    for (auto* a : actions)
        if (!a) return nullptr;
    auto* s = make<Sequence>();
    for (auto* a : actions) {
        a->retain();
        s->actions_.push_back(a);
        // The duration is the sum of the children's: 0.5 + 1 + 0 gives 1.5.
        s->duration_ += a->getDuration();
    }
    return s;
}
Sequence::~Sequence() {
    // Balances the retain taken in create.
    for (auto* a : actions_) a->release();
}
void Sequence::startWithTarget(Node* t) {
    FiniteTimeAction::startWithTarget(t);
    index_ = 0;
    // Only the first child starts here; step starts each later child as its predecessor finishes.
    if (!actions_.empty()) actions_[0]->startWithTarget(t);
}
void Sequence::step(float dt) {
    // An action that ends starts the next one in the same frame; zero-length ones (CallFunc)
    // run back to back.
    while (target_ && index_ < actions_.size()) {
        FiniteTimeAction* cur = actions_[index_];
        cur->step(dt);
        if (!cur->isDone()) return;
        cur->stop();
        ++index_;
        // The frame's time is not passed on, so the next child begins from 0 rather than from the
        // leftover time.
        dt = 0;
        if (index_ < actions_.size()) actions_[index_]->startWithTarget(target_);
    }
}
void Sequence::stop() {
    // Only the running child is stopped; the finished ones were stopped as they ended, and the
    // later ones never started.
    if (index_ < actions_.size()) actions_[index_]->stop();
    FiniteTimeAction::stop();
}

RepeatForever* RepeatForever::create(FiniteTimeAction* action) {
    if (!action) return nullptr;
    auto* r = make<RepeatForever>();
    action->retain();
    r->inner_ = action;
    return r;
}
RepeatForever::~RepeatForever() { safeRelease(inner_); }
void RepeatForever::startWithTarget(Node* t) {
    Action::startWithTarget(t);
    inner_->startWithTarget(t);
}
void RepeatForever::step(float dt) {
    if (!target_) return;
    inner_->step(dt);
    // The inner action is stopped and started again on the same target, so it captures fresh start
    // values; a MoveBy therefore keeps moving further each cycle.
    if (inner_->isDone()) {
        inner_->stop();
        inner_->startWithTarget(target_);
    }
}
// The inner action is stopped before this action clears its own target.
void RepeatForever::stop() {
    inner_->stop();
    Action::stop();
}

}  // namespace engine
