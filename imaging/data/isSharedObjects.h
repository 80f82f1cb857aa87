// The process-wide registry of loaded series: pipeline objects (series readers) shared by
// the viewer screens, one per series, found by their `name` (the series folder relative to
// the archive root). The registry holds a reference to every object until it is removed
// or releaseAll runs at shutdown. Safe to use from any thread.
#pragma once

#include "engine/Ref.h"
#include "imaging/data/isObject.h"

#include <mutex>
#include <string>
#include <vector>

namespace isImageSDK {

class isSharedObjects : public engine::Ref {
public:
    static isSharedObjects* getInstance();
    // Releases every object and the registry itself (at shutdown).
    static void destroyInstance();

    virtual bool init() { return true; }
    // Releases every object and empties the registry.
    virtual void releaseAll();

    // Appends and retains the object unless it is already registered.
    void add(isObject* object);
    // Removes and releases the first occurrence.
    void remove(isObject* object);
    // Removes and releases the first object with this name.
    void removeByName(const std::string& name);
    // The first object with this name, or null. The registry keeps its reference: retain
    // the result when it must outlive a concurrent remove.
    isObject* findByName(const std::string& name);
    // Like findByName, retained for the caller (null when absent).
    isObject* retainByName(const std::string& name);
    std::size_t count();

protected:
    ~isSharedObjects() override;

private:
    isSharedObjects() = default;

    std::recursive_mutex mutex_;
    std::vector<isObject*> objects;
};

}  // namespace isImageSDK
