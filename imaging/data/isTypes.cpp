#include "imaging/data/isTypes.h"

#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace isImageSDK {

int32_t modalityFromText(std::string_view t) {
    auto starts = [&](std::string_view p) { return t.substr(0, p.size()) == p; };
    if (starts("CT")) return kModalityCT;
    if (starts("PT")) return kModalityPT;
    if (starts("US")) return kModalityUS;
    if (starts("MR")) return kModalityMR;
    if (starts("DR") || starts("DX")) return kModalityDR;
    if (starts("NM")) return kModalityNM;
    if (starts("XA")) return kModalityXA;
    return kModalityOther;
}

namespace {

// Volumes are backed by 2 MB pages where the system offers them. A volume of 4 KB pages
// costs a fault on the first touch of each page; on a virtual machine whose hypervisor keeps
// its own copy of the page tables, a page first written by the kernel (a read() into the
// buffer, as the pixel cache is read) costs a second trap on the first touch from user
// space, which made the first oblique plane of a reopened series about ten times slower.
// With 2 MB pages both counts fall 512-fold, and the samplers, which jump between slices,
// miss the TLB far less.
//
// Large blocks are therefore mapped on their own, aligned to 2 MB and rounded up to whole
// 2 MB pages, so that no part of them falls back to small pages. Such memory is costly to
// get, far more than to use: the kernel clears every new page, and on a virtual machine
// that hands freed memory back to its host each page first costs a trap into the host.
// On the machine this was measured on, the first touch of 128 MB took 60 to 1,000 ms and
// a memset of the same memory 15 ms. The blocks of closed volumes are therefore kept (up
// to kKeptBytes) and cleared for the next volume of a size they hold.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = 4 * kHugePage;
constexpr std::size_t kKeptBytes = std::size_t{640} << 20;
constexpr std::size_t kKeptBlocks = 2;

struct Mapping {
    std::uint8_t* address;
    std::size_t length;  // whole 2 MB pages
};

std::mutex gBlockLock;
std::vector<Mapping> gLive;  // mapped blocks in use
std::vector<Mapping> gKept;  // freed blocks kept for reuse, most recent last

std::size_t roundToHugePages(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

std::uint8_t* mapBlock(std::size_t length) {
    // Over-allocate by one huge page, then trim to a 2 MB boundary on both ends.
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // Advice only: where huge pages are off, the block keeps 4 KB pages.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

// A kept block that holds `length` bytes without wasting more than half of it, taken out of
// the kept list; null when none fits.
std::uint8_t* takeKept(std::size_t length, std::size_t& taken) {
    std::lock_guard<std::mutex> guard(gBlockLock);
    for (auto it = gKept.rbegin(); it != gKept.rend(); ++it) {
        if (it->length >= length && it->length / 2 <= length) {
            const Mapping m = *it;
            gKept.erase(std::next(it).base());
            gLive.push_back(m);
            taken = m.length;
            return m.address;
        }
    }
    return nullptr;
}

void dropKept() {
    std::vector<Mapping> gone;
    {
        std::lock_guard<std::mutex> guard(gBlockLock);
        gone.swap(gKept);
    }
    for (const Mapping& m : gone) ::munmap(m.address, m.length);
}

std::uint8_t* allocateMapped(std::size_t bytes) {
    const std::size_t length = roundToHugePages(bytes);
    std::size_t taken = 0;
    if (std::uint8_t* kept = takeKept(length, taken)) {
        std::memset(kept, 0, bytes);
        return kept;
    }
    std::uint8_t* block = mapBlock(length);
    if (!block) {
        // Memory held for reuse is the first to give way.
        dropKept();
        block = mapBlock(length);
        if (!block) return nullptr;
    }
    std::lock_guard<std::mutex> guard(gBlockLock);
    gLive.push_back({block, length});
    return block;
}

// True when the block was a mapped one (now kept or unmapped).
bool freeMapped(std::uint8_t* pixels) {
    Mapping freed{nullptr, 0};
    std::vector<Mapping> gone;
    {
        std::lock_guard<std::mutex> guard(gBlockLock);
        auto it = std::find_if(gLive.begin(), gLive.end(), [pixels](const Mapping& m) { return m.address == pixels; });
        if (it == gLive.end()) return false;
        freed = *it;
        gLive.erase(it);
        if (freed.length <= kKeptBytes) {
            gKept.push_back(freed);
            std::size_t held = 0;
            for (const Mapping& m : gKept) held += m.length;
            // The oldest go first.
            while (!gKept.empty() && (held > kKeptBytes || gKept.size() > kKeptBlocks)) {
                held -= gKept.front().length;
                gone.push_back(gKept.front());
                gKept.erase(gKept.begin());
            }
        } else {
            gone.push_back(freed);
        }
    }
    for (const Mapping& m : gone) ::munmap(m.address, m.length);
    return true;
}

}  // namespace

std::uint8_t* allocatePixels(std::size_t bytes) {
    if (bytes > kMemoryLimit) return nullptr;
    // Mapped blocks come zeroed from the system or are cleared when reused.
    if (bytes >= kMappedFrom) return allocateMapped(bytes);
    return static_cast<std::uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
}

void freePixels(std::uint8_t* pixels) {
    if (!pixels) return;
    if (!freeMapped(pixels)) std::free(pixels);
}

void releaseKeptPixelMemory() { dropKept(); }

void postMemoryNotEnough() {
    NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyOutOfMemory, nullptr, nullptr, false);
}

}  // namespace isImageSDK
