/*
 * Captures a rectangle of the current frame as a JPEG, reserves uniquely named media files and
 * deletes files only when they lie inside the writable folder. captureScreenArea and
 * captureWholeWindow both go through captureRect, which turns design units into framebuffer
 * pixels, copies the rows into an RGB buffer, reserves a name with reserveMediaFile, saves the
 * picture and posts kNotifyCaptureWritten with the path. removeDataFile first asks
 * isInsideDataFolder, then refuses directories.
 */
#include "screens/screenCapture.h"

#include "engine/Director.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Ref.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace screens {

std::string captureFolder() { return engine::getWritablePath() + "zv/tmp/capture/"; }

std::string favoriteFolder() { return engine::getWritablePath() + "zv/favorite/"; }

// Tries "<seconds>.<ext>", then "<seconds>-1.<ext>", "<seconds>-2.<ext>" and so on, up to 10000
// names; for example, when "100.jpg" is taken it tries "100-1.jpg". An error from
// create_directories is not checked here; open then fails with an error other than EEXIST and ""
// is returned.
std::string reserveMediaFile(const std::string& folder, const std::string& ext) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string base = std::to_string(static_cast<long long>(std::time(nullptr)));
    std::string dir = folder;
    // Adds the separator so a folder given without a trailing '/' still yields paths inside it.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    for (int n = 0; n < 10000; ++n) {
        const std::string path = dir + base + (n ? "-" + std::to_string(n) : "") + "." + ext;
        // Creating the file exclusively takes the name: a second writer of the same second
        // finds it taken and goes on to the next suffix.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // The file is closed while still empty; the caller writes to it by path.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            engine::logError("failed to create %s", path.c_str());
            return "";
        }
    }
    return "";
}

namespace {

bool captureRect(float x, float y, float width, float height) {
    engine::Director* director = engine::Director::getInstance();
    engine::RefPtr<engine::Image> frame(director->captureFrame());
    if (!frame || frame->getWidth() <= 0 || frame->getHeight() <= 0) {
        engine::logError("failed to capture the screen");
        return false;
    }
    // Design units to framebuffer pixels; the frame's rows run top-down.
    const float s = director->getPixelScale();
    const int fw = frame->getWidth(), fh = frame->getHeight();
    // Example: scale 2, x 10, width 100 gives x0 20, x1 220, w 200. Clamping keeps only the part
    // inside the frame, so a rectangle partly off screen gives its visible part.
    const int x0 = std::clamp(static_cast<int>(std::lround(x * s)), 0, fw);
    const int x1 = std::clamp(static_cast<int>(std::lround((x + width) * s)), 0, fw);
    const int yBottom = std::clamp(static_cast<int>(std::lround(y * s)), 0, fh);
    const int yTop = std::clamp(static_cast<int>(std::lround((y + height) * s)), 0, fh);
    const int w = x1 - x0, h = yTop - yBottom;
    if (w <= 0 || h <= 0) {
        engine::logError("failed to capture an empty area");
        return false;
    }
    // Only the first three channels of each pixel are copied; with four channels the fourth is
    // dropped.
    const int c = frame->getChannels();
    std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    const std::vector<std::uint8_t>& src = frame->getData();
    for (int row = 0; row < h; ++row) {
        // y counts up from the bottom while the frame's rows count down from the top, so the
        // rectangle's top edge is row fh - yTop. Example: fh 600, scale 1, y 100, height 200 gives
        // yTop 300 and source rows 300 to 499.
        const int sy = fh - yTop + row;
        for (int col = 0; col < w; ++col) {
            const std::uint8_t* p = &src[(static_cast<size_t>(sy) * fw + x0 + col) * c];
            std::uint8_t* q = &rgb[(static_cast<size_t>(row) * w + col) * 3];
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    engine::RefPtr<engine::Image> picture(new engine::Image(), true);
    // The name is reserved only after the pixels are copied, so a frame that cannot be read leaves
    // no empty file; a failed write removes the reserved one.
    const std::string path = reserveMediaFile(captureFolder(), "jpg");
    if (path.empty()) return false;
    if (!picture->initWithRaw(rgb.data(), w, h, 3) || !picture->saveToFile(path)) {
        engine::logError("failed to write the capture %s", path.c_str());
        std::error_code ec;
        fs::remove(path, ec);
        return false;
    }
    NSUI::NSNotificationCenter::getInstance()->postText(nullptr, NSUI::kNotifyCaptureWritten, path, nullptr, false);
    return true;
}

}  // namespace

bool captureScreenArea(float x, float y, float width, float height) { return captureRect(x, y, width, height); }

bool captureWholeWindow() {
    engine::Size win = engine::Director::getInstance()->getWinSize();
    // The whole window in design units, which the pixel scale maps onto the whole frame.
    return captureRect(0, 0, win.width, win.height);
}

bool isInsideDataFolder(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // weakly_canonical resolves symbolic links and ".." in the part of the path that exists, so
    // both sides are compared in the same resolved form.
    const fs::path root = fs::weakly_canonical(engine::getWritablePath(), ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // the trailing separator of the root
        if (t == target.end() || *r != *t) return false;
    }
    // The path must have at least one further non-empty component after the root's. For root
    // "/w/", "/w/a" passes and "/w" itself fails.
    return t != target.end() && !t->empty();
}

bool removeDataFile(const std::string& path) {
    if (!isInsideDataFolder(path)) {
        engine::logError("refused to delete %s: it is outside the data folder", path.c_str());
        return false;
    }
    std::error_code ec;
    // A link is judged by what it points to; one that stays inside is removed itself.
    if (fs::is_directory(fs::symlink_status(path, ec))) return false;
    // symlink_status does not follow links, so only real directories are refused above, and remove
    // deletes a link itself, not its target. A file that is already gone sets no error, so this
    // returns true.
    fs::remove(path, ec);
    return !ec;
}

}  // namespace screens
