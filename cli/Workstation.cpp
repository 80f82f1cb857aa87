#include "cli/Workstation.h"

#include "app/AppDelegate.h"
#include "cli/Command.h"
#include "engine/Application.h"
#include "engine/Gallery.h"
#include "engine/Scene.h"

#include <cstdio>

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options) {
    app.add_option("--screenshot", options.screenshot, "Save the last rendered frame to FILE (.png or .jpg) and exit")
        ->type_name("FILE");
    app.add_option("--frames", options.frames, "Frames to render before --screenshot")->type_name("N");
    app.add_flag("--engine-gallery", options.gallery, "Show the engine's widget gallery (a rendering check)");
}

namespace {

// The workstation's application delegate; the engine gallery and captures reuse its launch
// with their own window size and first scene.
class WorkstationDelegate : public AppDelegate {
public:
    explicit WorkstationDelegate(const WorkstationOptions& o)
        : AppDelegate(Options{!o.screenshot.empty(), !o.gallery}), options_(o) {}

protected:
    engine::Scene* firstScene() override {
        return options_.gallery ? engine::createGalleryScene() : AppDelegate::firstScene();
    }

private:
    WorkstationOptions options_;
};

}  // namespace

int runWorkstation(int, char**, const WorkstationOptions& options) {
    if (!options.screenshot.empty() && options.frames < 0) return cli::fail("--frames must be 0 or more");
    WorkstationDelegate delegate(options);
    engine::Application::RunOptions run;
    run.screenshot = options.screenshot;
    run.frames = options.frames;
    int rc = engine::Application::getInstance()->run(&delegate, run);
    if (rc != 0) {
        if (!options.screenshot.empty()) return cli::fail("could not capture %s", options.screenshot.c_str());
        return cli::fail("the workstation window could not be opened (is there a display?)");
    }
    return 0;
}
