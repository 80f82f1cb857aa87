/*
 * Runs one task on a detached thread that owns its heap-made CRayCastingThread, deletes it when
 * done and then marks the waiter done.
 */
#include "imaging/vr/CRayCastingThread.h"

#include <system_error>
#include <thread>

namespace isImageSDK {

void CRayCastingThread::launch(Task task, void* userData, NSUI::NSThreadSafeDestroy* waiter) {
    auto* t = new CRayCastingThread();
    t->start(std::move(task), userData, waiter);
}

void CRayCastingThread::start(Task task, void* userData, NSUI::NSThreadSafeDestroy* waiter) {
    task_ = std::move(task);
    userData_ = userData;
    waiter_ = waiter;
    if (waiter_) waiter_->done.store(false);
    try {
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
        run();  // no thread to be had: do the work here rather than lose the rays
    }
}

void CRayCastingThread::run() {
    if (task_) task_(userData_);
    // The waiter is copied out before delete this and done is set only afterwards, so once the
    // owner wakes nothing touches the object again.
    NSUI::NSThreadSafeDestroy* waiter = waiter_;
    delete this;
    if (waiter) {
        waiter->done.store(true);
        waiter->done.notify_all();
    }
}

}  // namespace isImageSDK
