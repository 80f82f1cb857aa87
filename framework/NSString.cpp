/*
 * Builds an NSString holding the text and autoreleases it before returning it.
 */
#include "framework/NSString.h"

namespace NSUI {

NSString* NSString::create(const std::string& text) {
    auto* s = new NSString(text);
    s->autorelease();
    return s;
}

}  // namespace NSUI
