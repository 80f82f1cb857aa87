// Fuzzes the flat JSON reader and writer: web answers and discovery datagrams come from
// other machines. Beyond not crashing, members written by setJsonString must read back
// exactly, whatever bytes their keys and values hold.
#include "framework/UIJson.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using NSUI::UIJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);

    // Arbitrary text read as a web answer, then edited.
    std::string key = in.ConsumeRandomLengthString(32);
    std::string text = in.ConsumeRandomLengthString(4096);
    int32_t s = 0, e = 0;
    if (UIJson::findJsonValue(text, key, s, e)) {
        if (s < 0 || e <= s || static_cast<size_t>(e) >= text.size()) std::abort();
    }
    (void)UIJson::getJsonString(text, key, "default");
    (void)UIJson::getJsonInt(text, key, 0);
    (void)UIJson::getJsonFloat(text, key, 0.0f);
    (void)UIJson::unescapeJsonText(text);
    if (!text.empty()) UIJson::setJsonString(text, key, in.ConsumeRandomLengthString(64));

    // A text built only by the writer reads back every member it was given.
    std::string built;
    std::map<std::string, std::string> expected;
    while (in.remaining_bytes() > 0 && expected.size() < 16) {
        std::string k = in.ConsumeRandomLengthString(16);
        std::string v = in.ConsumeRandomLengthString(64);
        UIJson::setJsonString(built, k, v);
        expected[k] = v;
    }
    for (const auto& [k, v] : expected) {
        if (UIJson::getJsonString(built, k, "\x01missing") != v) std::abort();
    }
    return 0;
}
