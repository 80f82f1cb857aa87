// AppDelegate: the workstation's side of the engine's application loop.
//
// launch():
//   1. getAppConfig(); load the translation tables.
//   2. Without a window yet, create one filling the desktop's work area less a 4-point
//      margin (windowFrameForWorkArea), titled with the translation of "appName"
//      (or Options::width x height, 960 x 640 by default, when Options::fixedSize is set, for
//      reproducible captures).
//   3. Search paths, in order: "res/pad", "imageSDK", "dcmtk", "UIRes", "test".
//   4. designSize = the window's frame size, the design resolution (fixed height), content
//      scale factor 1, winSize = the director's resulting window size.
//   5. The five toolkit callbacks: log, message, ANSI-to-UTF-8, read file, save PNG.
//   6. startServices(): the data manager's tick, the example study on a new user's first
//      start (installExampleStudy()), the first scene (firstScene()), then, unless
//      Options::services is off, the networking services (network::startServices: the
//      receiving server, discovery when switched on, the echo of known nodes).
// openRequest(text) forwards the text as kNotifyImportPath (queued) to the importer.
//      The online services (idle while "service_base_url" is empty): the account's
//      re-sign-in check and the usage statistics start before the first scene, the update
//      service and the new-version notice after it, and usage event 0 is recorded last.
// enterBackground() stops the animation and records usage event 2.
// enterForeground() restarts the animation, resumes the networking services, starts a new
// update check (never switching in a finished update), and records usage event 1.
// shutdown() stops the networking services and the update service, destroys the toolkit,
// releases the notification centre, the data manager and the configuration, writes the
// settings, and closes the usage statistics last.
#pragma once

#include "engine/Application.h"
#include "engine/Types.h"

namespace engine {
class Scene;
}

class AppDelegate : public engine::ApplicationDelegate {
public:
    struct Options {
        bool fixedSize = false;  // a 960 x 640 window instead of the desktop's work area
        bool services = true;    // the receiving service, discovery and echoes (network::startServices)
        float width = 960, height = 640;  // the window size when fixedSize is set
    };

    AppDelegate() = default;
    explicit AppDelegate(const Options& options) : options_(options) {}
    ~AppDelegate() override = default;

    engine::ContextAttributes contextAttributes() override;
    bool launch() override;
    void enterBackground() override;
    void enterForeground() override;
    void shutdown() override;
    void openRequest(const std::string& what) override;

    // The window for a desktop work area (points, origin top left): inset by frameWidth on
    // every side.
    static engine::Rect windowFrameForWorkArea(const engine::Rect& workArea, float frameWidth);
    // The frame margin of the window.
    static constexpr float kFrameWidth = 4.0f;

    // The search paths set at launch, in order.
    static const char* const kSearchPaths[5];

    // Registers the toolkit's process-wide callbacks (log, message, ANSI-to-UTF-8, read
    // file, save PNG). The message handler logs and frees what it is handed until the
    // receiving service installs its own.
    static void registerToolkitCallbacks();

    // Puts the example study into the archive when a new user starts for the first time
    // (see exampleData::installOnFirstStart); a later start, or a deleted example, does
    // nothing. Synchronous: the first scene then shows the archive with the study in it.
    static void installExampleStudy();

protected:
    // The second half of the launch: services and the first scene.
    virtual bool startServices();
    // The first scene: the patient list (screens/patientList.h).
    virtual engine::Scene* firstScene();
    // The account's re-sign-in check and the usage statistics (before the first scene).
    void startOnlineServices();
    // The update service, its remote configuration and the new-version notice (after it).
    void startUpdates();

private:
    Options options_;
};
