// Objects that can make an independent copy of themselves (NSDictionary::deepCopy uses it).
#pragma once

#include "engine/Ref.h"

namespace NSUI {

class NSCopying {
public:
    virtual ~NSCopying() = default;
    // A new object (count 1, not autoreleased) equal to this one.
    virtual engine::Ref* copy() const = 0;
};

}  // namespace NSUI
