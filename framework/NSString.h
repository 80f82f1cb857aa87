// A reference-counted text: the value kind of dictionaries loaded from property lists.
#pragma once

#include "framework/NSCopying.h"
#include "framework/NSObject.h"

#include <string>

namespace NSUI {

class NSString : public NSObject, public NSCopying {
public:
    explicit NSString(std::string text = std::string()) : text(std::move(text)) {}
    // Autoreleased.
    static NSString* create(const std::string& text);
    engine::Ref* copy() const override { return new NSString(text); }

    std::string text;
};

}  // namespace NSUI
