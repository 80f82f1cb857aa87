#include "imaging/data/isTypes.h"

#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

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
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void preferHugePages(std::uint8_t* block, std::size_t bytes) {
    if (bytes < 4 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    // Advice only: where huge pages are off, the block keeps 4 KB pages.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

std::uint8_t* allocatePixels(std::size_t bytes) {
    if (bytes > kMemoryLimit) return nullptr;
    auto* block = static_cast<std::uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    // A block this large is normally a fresh mapping no page of which has been touched yet,
    // so the advice covers every page; otherwise it covers the pages faulted from now on.
    if (block) preferHugePages(block, bytes);
    return block;
}

void freePixels(std::uint8_t* pixels) { std::free(pixels); }

void postMemoryNotEnough() {
    NSUI::NSNotificationCenter::getInstance()->post(nullptr, NSUI::kNotifyOutOfMemory, nullptr, nullptr, false);
}

}  // namespace isImageSDK
