// The database's worker: runs one dicomDBRequest at a time under the owner's lock.
#pragma once

#include "framework/NSThread.h"

#include <string>

class dicomDB;

namespace NSUI {
class NSDBUtil;
}

class dicomDBThread : public NSUI::NSThread {
public:
    dicomDBThread(dicomDB* owner, NSUI::NSDBUtil* util) : util(util), owner(owner) {}

    NSUI::NSDBUtil* util;
    dicomDB* owner;
    char tagBuffer[1024] = {};

protected:
    void runRequest(NSUI::NSThreadRequest* request) override;
    ~dicomDBThread() override = default;
};
