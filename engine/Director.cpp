#include "engine/Director.h"

#include "engine/AutoreleasePool.h"
#include "engine/Clock.h"

namespace engine {

Director* Director::getInstance() {
    static Director* director = new Director();
    return director;
}

Director::Director() : mainThread_(std::this_thread::get_id()) {}

void Director::stepFrame(float dt) {
    std::int64_t now = nowMicros();
    if (dt < 0.0f) dt = lastFrameMicros_ == 0 ? 0.0f : static_cast<float>(now - lastFrameMicros_) / 1e6f;
    lastFrameMicros_ = now;
    deltaTime_ = dt;
    scheduler_.update(dt);
    if (drawHook_) drawHook_();
    PoolManager::getInstance().drainCurrentThread();
    totalFrames_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace engine
