// One known DICOM node (a row of the neighbor table) in memory.
#pragma once

#include <cstdint>
#include <string>

struct dcmNodeRecord {
    int32_t id = -1;          // row ID; -1 when not stored
    int32_t device = 2;
    std::string lastTime;
    std::string lastSeen;     // column wifi: local time of the last sighting
    int32_t saveType = 3;
    std::string ip;
    std::string port = "4587";
    std::string name;
    int32_t selected = 0;     // screen state
    int32_t state = 0;        // screen state
    std::string appid;
};
