// Common reference-counted base of requests and controller objects.
#pragma once

#include "engine/Ref.h"

namespace NSUI {

class NSObject : public engine::Ref {
public:
    ~NSObject() override = default;
};

}  // namespace NSUI
