#include "screens/seriesThumbnails.h"

#include "archive/NSDBDataModel.h"
#include "archive/dicomDB.h"
#include "engine/Log.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "toolkit/dcmSDK.h"

#include <filesystem>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace screens {

namespace {
// Files whose doubled size passes this are not read for a picture.
constexpr std::uintmax_t kMaxDoubledSize = 1214752256ull;
}  // namespace

std::vector<int> thumbnailIndices(int n) {
    std::vector<int> out;
    if (n <= 0) return out;
    int previous = -1;
    for (int i = 0; i < 6; ++i) {
        int k = static_cast<int>(i * (n / 6.0) + 0.1);
        if (k == previous) continue;
        previous = k;
        if (k < n) out.push_back(k);
    }
    return out;
}

std::string thumbnailPath(const std::string& folder, int i) {
    return folder + NSUI::formatText("thrumb%d", i);
}

int makeThumbnails(const std::string& folder, const std::vector<std::string>& files) {
    int written = 0;
    std::error_code ec;
    for (int k : thumbnailIndices(static_cast<int>(files.size()))) {
        const std::string file = folder + files[static_cast<size_t>(k)];
        std::uintmax_t size = fs::file_size(file, ec);
        if (ec || size * 2 > kMaxDoubledSize) continue;
        dcmSDK::dcmReader reader;
        if (!reader.setFile(file.c_str())) continue;
        const std::string target = thumbnailPath(folder, written);
        // Written beside the target and renamed, so a list never loads half a picture.
        const std::string partial = target + ".part";
        if (!reader.convertToPngFile(partial.c_str(), true)) {
            fs::remove(partial, ec);
            continue;
        }
        fs::rename(partial, target, ec);
        if (ec) {
            fs::remove(partial, ec);
            continue;
        }
        ++written;
    }
    // Pictures left from a larger series of the same folder go.
    for (int i = written; i < 6; ++i) fs::remove(thumbnailPath(folder, i), ec);
    return written;
}

thumbnailQueue::~thumbnailQueue() {
    *alive_ = false;
    cancel_->store(true);
    waiting_.clear();
    // The running worker reads the database and writes files: wait for it (it stops after
    // the series in hand).
    while (!done.load()) NSUI::sleepFor(0, 1000000);
}

void thumbnailQueue::add(const std::string& seriesID, const std::string& folder, bool renew) {
    for (Item& w : waiting_)
        if (w.folder == folder) {
            w.renew = w.renew || renew;
            return;
        }
    waiting_.push_back({seriesID, folder, renew});
    if (!running_) startNext();
}

void thumbnailQueue::startNext() {
    if (waiting_.empty() || !db_) return;
    // One worker takes every series waiting now, one after the other, and reports each as
    // it is done: no frame passes between two series.
    auto batch = std::make_shared<std::vector<Item>>(waiting_.begin(), waiting_.end());
    waiting_.clear();
    running_ = true;
    dicomDB* db = db_;
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<std::atomic<bool>> cancel = cancel_;
    NSUI::NSRunableThread::create(
        [batch, db, cancel](void*) {
            // Pictures are background work: the frames of the window come first.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            for (const Item& item : *batch) {
                if (cancel->load()) return;
                std::error_code ec;
                if (item.renew || !fs::exists(thumbnailPath(item.folder, 0), ec)) {
                    NSUI::NSDBDataModel images;
                    db->getSeriesImages(&images, item.seriesID);
                    std::vector<std::string> files;
                    for (int i = 0; i < images.rowCount(); ++i) files.push_back(images.getText(i, 1));
                    if (!files.empty()) makeThumbnails(item.folder, files);
                }
                NSUI::NSNotificationCenter::getInstance()->postText(nullptr, NSUI::kNotifyThumbnailsReady, item.folder,
                                                                    nullptr, false);
            }
        },
        nullptr, this,
        [this, alive]() {
            if (alive.expired() || !*alive.lock()) return;
            running_ = false;
            startNext();
        });
}

}  // namespace screens
