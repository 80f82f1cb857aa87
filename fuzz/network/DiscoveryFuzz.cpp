// A datagram as the receive thread sees it: Base64 decoding, then the message checks, then
// the query-record parser that shares the same bracket scanning of peer texts.
#include "engine/Base64.h"
#include "network/dcmQueryRecords.h"
#include "network/sniffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string text;
    if (engine::safeBase64DecodeString(raw, text)) {
        NSUI::sniffer::Heard heard;
        NSUI::sniffer::parseMessage(text, "10.0.0.7", "10.0.0.1", "ME", heard);
    }
    NSUI::sniffer::Heard direct;
    NSUI::sniffer::parseMessage(raw, "10.0.0.7", "10.0.0.1", "ME", direct);
    dcmStudyRecord study;
    dcmSeriesRecord series;
    dcmQueryRecords::parseStudy(raw, study);
    dcmQueryRecords::parseSeries(raw, series);
    return 0;
}
