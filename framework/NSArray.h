// A reference-counted list of retained engine objects (arrays of property lists).
#pragma once

#include "framework/NSCopying.h"
#include "framework/NSObject.h"

#include <vector>

namespace NSUI {

class NSArray : public NSObject, public NSCopying {
public:
    NSArray() = default;
    ~NSArray() override;
    // Autoreleased.
    static NSArray* create();

    void addObject(engine::Ref* object);  // retained; null is ignored
    size_t count() const { return objects_.size(); }
    engine::Ref* objectAt(size_t i) const { return i < objects_.size() ? objects_[i] : nullptr; }
    void removeAll();

    // Copies of the copyable elements, in order (the others are left out).
    engine::Ref* copy() const override;

private:
    std::vector<engine::Ref*> objects_;
};

}  // namespace NSUI
