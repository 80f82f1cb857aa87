// Idle probes: where sources of background work say whether they are busy.
//
// A source that does work outside the frame (a worker queue, the notification queue, a
// loader, a rendering thread) registers a probe: a function that returns true while it has
// work waiting, running or waiting for delivery. busyIdleSources() asks every probe and
// names the busy ones; an empty list means the process is idle. The scripted driver
// (`wait-idle`) and tests use it to wait for the screen to settle.
//
//   int id = engine::addIdleProbe("series loader", [state] { return state->busy(); });
//   ...
//   engine::removeIdleProbe(id);
//
// Probes are called on the main thread, outside the registry's lock, so a probe may take
// its source's own locks. Registration and removal work from any thread; a probe removed
// from another thread may still be running once on the main thread, so it should hold its
// state by shared pointer (or the source is destroyed on the main thread only).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

int addIdleProbe(const std::string& name, std::function<bool()> busy);
void removeIdleProbe(int id);
// The names of the probes that report work now (each name once, in registration order).
std::vector<std::string> busyIdleSources();

}  // namespace engine
