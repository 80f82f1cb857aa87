// Flat JSON speed: reading the last member of a typical list row or web answer, and
// building such a text member by member.
#include "framework/UIJson.h"
#include "framework/NSText.h"

#include <benchmark/benchmark.h>

#include <string>

using NSUI::UIJson;

namespace {

// Times the flat JSON helpers. rowText builds a text of n members by repeated setJsonString calls,
// and the lookups fetch the member added last, so the search passes every earlier member.
// SkipArrays places nested arrays, objects and a quoted closing bracket before the key it looks
// for.
std::string rowText(int members) {
    std::string j;
    for (int i = 0; i < members; ++i)
        UIJson::setJsonString(j, NSUI::formatText("key%02d", i), NSUI::formatText("value number %d, \"quoted\"", i));
    return j;
}

void BM_GetLastMember(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    std::string j = rowText(members);
    // The key of the last member: with 128 members, key127.
    std::string key = NSUI::formatText("key%02d", members - 1);
    for (auto _ : state) benchmark::DoNotOptimize(UIJson::getJsonString(j, key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(j.size()));
}
BENCHMARK(BM_GetLastMember)->Arg(8)->Arg(32)->Arg(128);

void BM_BuildRow(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(rowText(members));
}
BENCHMARK(BM_BuildRow)->Arg(8)->Arg(32);

void BM_SkipArrays(benchmark::State& state) {
    std::string j = "{";
    // Each member has a nested array, an object and a string holding ], which the lookup has to
    // skip without treating as the array's end.
    for (int i = 0; i < 64; ++i) j += NSUI::formatText("\"a%d\":[1,2,[3,4],\"x]\",{\"k\":%d}],", i, i);
    j += "\"last\":\"v\"}";
    for (auto _ : state) benchmark::DoNotOptimize(UIJson::getJsonString(j, "last"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(j.size()));
}
BENCHMARK(BM_SkipArrays);

}  // namespace

BENCHMARK_MAIN();
