// A notification payload that owns what `pointer` points at: the receiver that takes the
// object over sets `pointer` to null; when nobody did (no observer, a cancelled post, a bus
// torn down with posts waiting), the object is deleted with the payload.
#pragma once

#include "framework/NSNotificationCenter.h"

template <class T>
class OwningNotificationData : public NSUI::NSNotificationData {
public:
    // Count 1, with `object` as the pointer.
    static OwningNotificationData* create(T* object) {
        auto* d = new OwningNotificationData;
        d->init();
        d->pointer = object;
        return d;
    }

    ~OwningNotificationData() override { delete static_cast<T*>(pointer); }
};
