/*
 * Keeps retained Ref pointers in a vector: addObject retains, removeAll and the destructor
 * release, and copy returns a new array, not autoreleased, holding copies of the elements.
 */
#include "framework/NSArray.h"

namespace NSUI {

NSArray::~NSArray() {
    removeAll();
}

NSArray* NSArray::create() {
    auto* a = new NSArray;
    a->autorelease();
    return a;
}

void NSArray::addObject(engine::Ref* object) {
    if (!object) return;
    object->retain();
    objects_.push_back(object);
}

void NSArray::removeAll() {
    std::vector<engine::Ref*> old;
    // Swapping first means any release that calls back into this array finds it already empty.
    old.swap(objects_);
    for (auto* o : old) o->release();
}

engine::Ref* NSArray::copy() const {
    auto* out = new NSArray;
    for (auto* o : objects_) {
        auto* c = dynamic_cast<const NSCopying*>(o);
        if (!c) continue;
        engine::Ref* dup = c->copy();
        out->addObject(dup);
        dup->release();
    }
    return out;
}

}  // namespace NSUI
