// A request for the database thread: 0 patients, 1 studies of a patient, 2 a stored file,
// 3 favourites. The result model is created by the thread and left in userData.
#pragma once

#include "archive/NSDBDataModel.h"
#include "framework/NSThread.h"

#include <functional>

namespace dcmSDK {
struct DCM_MESSAGE;
}

class dicomDBRequest : public NSUI::NSThreadRequest {
public:
    enum Type { Patients = 0, Studies = 1, StoredFile = 2, Favorites = 3 };

    ~dicomDBRequest() override;

    int32_t type = Patients;
    std::function<void(NSUI::NSDBDataModel*)> callback;
    void* listener = nullptr;              // type 1: the screen that asked
    dcmSDK::DCM_MESSAGE* record = nullptr;  // type 2; handed over by the owner's pending list

    NSUI::NSDBDataModel* result() const { return static_cast<NSUI::NSDBDataModel*>(userData); }
};
