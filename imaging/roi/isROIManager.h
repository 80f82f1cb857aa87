// The process-wide registry of measurements: an ordered list of retained ROIData, kept for
// the whole run (nothing is written to disk). Views find theirs by `viewKey`.
// Main thread only.
#pragma once

#include "engine/Ref.h"
#include "imaging/roi/ROIData.h"

#include <vector>

namespace isImageSDK {

class isROIManager : public engine::Ref {
public:
    // Created on first use; lives until destroyInstance (application shutdown).
    static isROIManager* getInstance();
    static void destroyInstance();

    virtual bool init() { return true; }
    // Releases every entry and empties the list.
    virtual void clear();
    // Appends (retained) unless the same object is already listed.
    void add(ROIData* data);
    // Removes one entry by identity and releases it.
    void remove(ROIData* data);
    // Entries whose viewKey equals key, in list order.
    std::vector<ROIData*> find(int32_t key) const;
    const std::vector<ROIData*>& entries() const { return list_; }

    ~isROIManager() override;

private:
    std::vector<ROIData*> list_;
};

}  // namespace isImageSDK
