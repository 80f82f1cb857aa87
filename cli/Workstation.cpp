#include "cli/Workstation.h"

#include "app/AppDelegate.h"
#include "app/SeriesScene.h"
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
    app.add_option("--open", options.open, "Show the series in FOLDER in one render window")->type_name("FOLDER");
    app.add_flag("--mpr", options.mpr, "With --open: axial, sagittal and coronal windows with cross lines");
}

namespace {

// The workstation's application delegate; the engine gallery and captures reuse its launch
// with their own window size and first scene.
class WorkstationDelegate : public AppDelegate {
public:
    WorkstationDelegate(const WorkstationOptions& o, isImageSDK::isBinReader* series)
        : AppDelegate(Options{!o.screenshot.empty(), !o.gallery}), options_(o), series_(series) {}

protected:
    engine::Scene* firstScene() override {
        if (options_.gallery) return engine::createGalleryScene();
        if (series_) return seriesScene::create(series_, options_.mpr);
        return AppDelegate::firstScene();
    }

private:
    WorkstationOptions options_;
    isImageSDK::isBinReader* series_ = nullptr;
};

}  // namespace

int runWorkstation(int, char**, const WorkstationOptions& options) {
    if (!options.screenshot.empty() && options.frames < 0) return cli::fail("--frames must be 0 or more");
    isImageSDK::isBinReader* series = nullptr;
    if (options.mpr && options.open.empty()) return cli::fail("--mpr needs --open FOLDER");
    if (!options.open.empty()) {
        std::string error;
        series = seriesScene::openFolder(options.open, error);
        if (!series) return cli::fail("%s", error.c_str());
    }
    WorkstationDelegate delegate(options, series);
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
