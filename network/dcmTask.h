// The transfer tasks of the networking service: sending a folder or file to a node, and
// retrieving a series from an archive. Each is identified towards the toolkit by taskID().
#pragma once

#include "engine/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

class dcmTask : public engine::Ref {
public:
    enum State { Waiting = 0, Running = 1, Done = 2, Failed = 3 };

    explicit dcmTask(int32_t type) : taskType(type) {}
    unsigned taskID() const { return static_cast<unsigned>(getObjectId()); }

    int32_t taskType;  // 1 sending, 2 retrieving
};

class dcmSendingObject : public dcmTask {
public:
    dcmSendingObject() : dcmTask(1) {}

    std::string ip;
    std::string port = "4587";
    std::string name;
    std::string path;
    float progress = 0.0f;
    std::string note;
    std::string description;
    int32_t state = Waiting;
    double dispatchedAt = 0.0;  // seconds (steady clock) when handed to the sender; 0 before
    double lastReportAt = 0.0;  // last progress or end report
};

class dcmGetingObject : public dcmTask {
public:
    dcmGetingObject() : dcmTask(2) {}

    std::vector<std::string> fields;  // the ten retrieval fields
    std::string totalText;
    float progress = 0.0f;
    int32_t state = Waiting;
};
