// A request for the database thread: 0 patients, 1 studies of a patient, 2 a stored file,
// 3 favourites, 4 which images are indexed. The result model is created by the thread and
// left in userData (type 4 answers in `indexed`).
#pragma once

#include "archive/NSDBDataModel.h"
#include "archive/dicomDBLookup.h"
#include "framework/NSThread.h"

#include <functional>
#include <vector>

namespace dcmSDK {
struct DCM_MESSAGE;
}

class dicomDBRequest : public NSUI::NSThreadRequest {
public:
    enum Type { Patients = 0, Studies = 1, StoredFile = 2, Favorites = 3, Indexed = 4 };

    ~dicomDBRequest() override;

    int32_t type = Patients;
    std::function<void(NSUI::NSDBDataModel*)> callback;
    void* listener = nullptr;              // type 1: the screen that asked
    dcmSDK::DCM_MESSAGE* record = nullptr;  // type 2; handed over by the owner's pending list
    std::vector<dicomImageKey> keys;        // type 4: the images asked about
    std::vector<bool> indexed;              // type 4: per key, its image row exists
    std::function<void(const std::vector<bool>&)> indexedCallback;  // type 4

    NSUI::NSDBDataModel* result() const { return static_cast<NSUI::NSDBDataModel*>(userData); }
};
