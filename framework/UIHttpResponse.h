// The answer handed to UIHttpPhisical::onHttpResponse.
#pragma once

#include "framework/NSObject.h"

#include <cstdint>
#include <string>

namespace NSUI {

class UIHttpResponse : public NSObject {
public:
    std::string tag = "-1";   // the request's tag
    int32_t succeeded = 0;    // 1 when the transfer completed with a 2xx status
    int32_t code = -1;        // HTTP status, -1 when none was received
    std::string body;         // the answer's body, or the error text when it is empty
};

}  // namespace NSUI
