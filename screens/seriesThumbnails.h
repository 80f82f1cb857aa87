// The six preview pictures of a series, "thrumb0" … "thrumb5" in the series folder, made
// one series at a time on a one-shot worker. The end of each series is posted as
// kNotifyThumbnailsReady (text = the series folder, queued); the screens then load the
// pictures that exist.
#pragma once

#include "framework/NSThread.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class dicomDB;

namespace screens {

// The images of a series of n that give the pictures: for i = 0…5, (i × n / 6 + 0.1)
// truncated, a repeat of the previous one skipped.
std::vector<int> thumbnailIndices(int n);

// Writes the pictures of one series (absolute folder ending with '/', the series' image
// files in instance order). Returns the number written; files too large to read are
// skipped.
int makeThumbnails(const std::string& folder, const std::vector<std::string>& files);

// The absolute path of picture i of a series folder.
std::string thumbnailPath(const std::string& folder, int i);

// The queue of one list: series wait their turn; one worker at a time makes every series
// waiting when it starts, at a lower priority than the window's frames, and posts 2021 for
// each as it is done.
class thumbnailQueue : public NSUI::NSThreadSafeDestroy {
public:
    explicit thumbnailQueue(dicomDB* db) : db_(db) {}
    ~thumbnailQueue();
    // Queues a series (database row ID and absolute folder) unless it waits already; with
    // `renew` the pictures are made again even when they exist.
    void add(const std::string& seriesID, const std::string& folder, bool renew);
    bool busy() const { return running_ || !waiting_.empty(); }

private:
    struct Item {
        std::string seriesID, folder;
        bool renew = false;
    };
    void startNext();
    dicomDB* db_;
    std::deque<Item> waiting_;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace screens
