/*
 * Reads each frame's patient position from a multi-frame header through the toolkit's tag tree,
 * and keeps the result per file in one process-wide map. Reading is all or nothing: a missing item
 * or group, or a triple that is not finite, gives an empty vector. That empty result is kept like
 * any other, so the file is not read again until forgetFramePositions.
 */
#include "imaging/display/isFramePositions.h"

#include "imaging/data/isGeometry.h"
#include "toolkit/dcmSDK.h"

#include <cmath>
#include <map>
#include <utility>

namespace isImageSDK {

namespace {

const dcmSDK::TagNode* findNode(const std::vector<dcmSDK::TagNode>& nodes, std::uint16_t group, std::uint16_t element) {
    for (const dcmSDK::TagNode& n : nodes)
        if (n.group == group && n.element == element) return &n;
    return nullptr;
}

// Once this many files are kept, the whole map is cleared rather than just one entry, and this
// invalidates every reference framePositions has returned.
constexpr size_t kKeptFiles = 64;

std::map<std::pair<std::string, int>, std::vector<engine::Vec3>>& kept() {
    static std::map<std::pair<std::string, int>, std::vector<engine::Vec3>> files;
    return files;
}

}  // namespace

std::vector<engine::Vec3> readFramePositions(const std::string& path, int frames) {
    if (frames < 1 || path.empty()) return {};
    dcmSDK::dcmReadTag reader;
    if (!reader.setHeader(path.c_str())) return {};
    const dcmSDK::TagNode* groups = findNode(reader.getTagTree(), 0x5200, 0x9230);
    // The item count must equal frames exactly, so 9 items for 10 frames gives nothing.
    if (!groups || groups->items.size() != static_cast<size_t>(frames)) return {};
    std::vector<engine::Vec3> out;
    out.reserve(groups->items.size());
    for (const std::vector<dcmSDK::TagNode>& item : groups->items) {
        const dcmSDK::TagNode* plane = findNode(item, 0x0020, 0x9113);
        if (!plane || plane->items.empty()) return {};
        const dcmSDK::TagNode* position = findNode(plane->items.front(), 0x0020, 0x0032);
        if (!position) return {};
        const std::vector<double> v = parseValues(position->value, 3);
        if (v.size() != 3 || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return {};
        out.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    }
    return out;
}

const std::vector<engine::Vec3>& framePositions(const std::string& path, int frames) {
    auto& files = kept();
    // frames is part of the key, so one path asked for with two different frame counts is read
    // twice.
    const auto key = std::make_pair(path, frames);
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    if (files.size() >= kKeptFiles) files.clear();
    return files.emplace(key, readFramePositions(path, frames)).first->second;
}

void forgetFramePositions() { kept().clear(); }

}  // namespace isImageSDK
