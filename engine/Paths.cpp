/*
 * Resolves the writable folder. An override set through setWritablePath is held under a mutex.
 * Otherwise the path is rebuilt from environment variables on every call.
 */
#include "engine/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace engine {

namespace {
std::mutex gPathMutex;
std::string gOverride;

std::string withSlash(std::string p) {
    if (!p.empty() && p.back() != '/') p.push_back('/');
    return p;
}
}  // namespace

void setWritablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gPathMutex);
    // An empty path clears the override. Any other path is made absolute once, here, against the
    // current working directory.
    gOverride = path.empty() ? std::string() : withSlash(std::filesystem::absolute(path).lexically_normal().string());
}

std::string getWritablePath() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(gPathMutex);
        path = gOverride;
    }
    if (path.empty()) {
        if (const char* home = std::getenv("TARNWICK_HOME"); home && *home) {
            path = withSlash(home);
        } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
            path = withSlash(xdg) + "tarnwick/";
        } else {
            const char* user = std::getenv("HOME");
            path = withSlash(user && *user ? user : "/tmp") + ".local/share/tarnwick/";
        }
    }
    std::error_code ec;
    // Creation errors land in ec and are ignored, so the path is returned even when the folder
    // could not be made.
    std::filesystem::create_directories(path, ec);
    return path;
}

}  // namespace engine
