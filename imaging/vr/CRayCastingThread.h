// A helper thread of one ray-casting pass: runs one range of rays and signals its waiter.
//
// Unlike a plain NSRunableThread it starts working at once (no start-up handshake
// sleep), so a pass of a few milliseconds is not stretched by its helpers. The waiter's
// `done` flag is false from start() until the task has returned; the owner blocks on it
// with done.wait(false).
#pragma once

#include "framework/NSThread.h"

namespace isImageSDK {

class CRayCastingThread : public NSUI::NSRunableThread {
public:
    // Runs task(userData) on a new thread; when no thread can be started the task runs on
    // the calling thread. In both cases waiter->done is true once the task has returned.
    static void launch(Task task, void* userData, NSUI::NSThreadSafeDestroy* waiter);

    void start(Task task, void* userData, NSUI::NSThreadSafeDestroy* waiter) override;

protected:
    CRayCastingThread() = default;
    ~CRayCastingThread() override = default;

private:
    void run();

    Task task_;
    void* userData_ = nullptr;
    NSUI::NSThreadSafeDestroy* waiter_ = nullptr;
};

}  // namespace isImageSDK
