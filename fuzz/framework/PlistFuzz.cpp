// Fuzzes the property-list reader and its conversion to dictionaries (colour tables and
// translation tables are read from files a user can replace).
#include "engine/Log.h"
#include "engine/Plist.h"
#include "framework/NSDictionary.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        engine::setLogLevel(engine::LogLevel::Silent);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    engine::PlistValue value;
    std::string why;
    if (engine::readPlistText(text, value, &why)) {
        NSUI::NSDictionary* d = NSUI::NSDictionary::fromValue(value);
        NSUI::NSDictionary* copy = static_cast<NSUI::NSDictionary*>(d->copy());
        copy->release();
        d->release();
    }
    return 0;
}
