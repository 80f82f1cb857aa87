/*
 * Keeps archive writes and deletions inside the archive root. A relative name that is absolute or
 * holds a '..' part is refused. Root and root plus name are then resolved through links and
 * compared component by component. removeInside repeats that check with a depth floor before
 * deleting. The other helpers check UIDs, drop a series' cache files and cut a relative folder to
 * its parent.
 */
#include "archive/ArchivePaths.h"

#include "engine/Paths.h"
#include "framework/NSText.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace archivePaths {

namespace {

fs::path canonicalOf(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    // An unresolvable path becomes empty, which every caller treats as a refusal.
    if (ec) return fs::path();
    return c.lexically_normal();
}

// Number of components of `inner` below `outer`, or -1 when inner is not below outer.
int depthBelow(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o) {
        // Example: outer "/a/b/" against inner "/a/b/c/d" skips the empty last part of outer and
        // returns 2; inner "/a/x" gives -1.
        if (o->empty()) continue;  // trailing separator
        if (i == inner.end() || *o != *i) return -1;
        ++i;
    }
    int depth = 0;
    for (; i != inner.end(); ++i) {
        if (!i->empty()) ++depth;
    }
    return depth;
}

}  // namespace

bool resolveInside(const std::string& root, const std::string& relative, std::string& out) {
    if (root.empty() || relative.empty()) return false;
    fs::path rel(relative);
    if (rel.is_absolute() || relative[0] == '/' || relative[0] == '\\') return false;
    for (const auto& part : rel) {
        if (part == "..") return false;
    }
    fs::path base = canonicalOf(fs::path(root));
    fs::path full = canonicalOf(fs::path(root) / rel);
    if (base.empty() || full.empty()) return false;
    // Depth 0 is the root itself, refused just like anything outside it.
    if (depthBelow(base, full) < 1) return false;
    // The result is built from the text given, not from the resolved path.
    out = root;
    if (out.back() != '/') out += '/';
    out += relative;
    return true;
}

bool removeInside(const std::string& root, const std::string& relative, int minDepth) {
    std::string full;
    if (!resolveInside(root, relative, full)) return false;
    fs::path base = canonicalOf(fs::path(root));
    fs::path target = canonicalOf(fs::path(full));
    // A floor below 1 is raised to 1, so the root itself can never be removed.
    if (depthBelow(base, target) < (minDepth < 1 ? 1 : minDepth)) return false;
    std::error_code ec;
    // remove_all does not follow a symbolic link: a link is removed, not its target.
    fs::remove_all(fs::path(root) / relative, ec);
    return !ec;
}

bool isValidUID(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    if (uid.front() == '.' || uid.back() == '.') return false;
    char prev = 0;
    for (char c : uid) {
        if (c == '.') {
            if (prev == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
        prev = c;
    }
    return true;
}

void deleteSeriesCache(const std::string& absoluteFolder) {
    std::string folder = absoluteFolder;
    if (folder.empty()) return;
    if (folder.back() != '/') folder += '/';
    std::string writable = engine::getWritablePath();
    std::string key = folder;
    // Inside the writable path the key is the folder relative to it: writable "/w/" and folder
    // "/w/zv/s" give key "zv/s/". Elsewhere the whole folder is the key.
    if (key.compare(0, writable.size(), writable) == 0) key = key.substr(writable.size());
    std::string base = writable + "zv/tmp/dcmbuf/" + NSUI::formatText("%u", NSUI::fileKey(key));
    std::error_code ec;
    fs::remove(base + ".prebin", ec);
    fs::remove(base + ".raw", ec);
}

std::string parentOf(const std::string& relative) {
    std::string s = relative;
    while (!s.empty() && s.back() == '/') s.pop_back();
    size_t cut = s.find_last_of('/');
    if (cut == std::string::npos) return std::string();
    return s.substr(0, cut + 1);
}

}  // namespace archivePaths
