#include "cli/Workstation.h"

#include "app/AppDelegate.h"
#include "app/SeriesScene.h"
#include "cli/Command.h"
#include "engine/Application.h"
#include "engine/Gallery.h"
#include "engine/Scene.h"
#include "engine/ScriptPlayer.h"

#include <cstdio>
#include <memory>
#include <vector>

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options) {
    app.add_option("--screenshot", options.screenshot, "Save the last rendered frame to FILE (.png or .jpg) and exit")
        ->type_name("FILE");
    app.add_option("--frames", options.frames, "Frames to render before --screenshot")->type_name("N");
    app.add_flag("--engine-gallery", options.gallery, "Show the engine's widget gallery (a rendering check)");
    app.add_option("--open", options.open, "Show the series in FOLDER in one render window")->type_name("FOLDER");
    app.add_flag("--mpr", options.mpr, "With --open: axial, sagittal and coronal windows with cross lines");
    app.add_option("--play", options.play,
                   "Run the steps of SCRIPT against the window (clicks, keys, checks, screenshots); exit 0 when "
                   "every step passed, 1 at the first failing step, 2 when the script does not parse")
        ->type_name("SCRIPT")
        ->excludes("--screenshot");
}

namespace {

// The workstation's application delegate; the engine gallery and captures reuse its launch
// with their own window size and first scene.
class WorkstationDelegate : public AppDelegate {
public:
    WorkstationDelegate(const WorkstationOptions& o, isImageSDK::isBinReader* series)
        : AppDelegate(Options{!o.screenshot.empty() || !o.play.empty(), !o.gallery}), options_(o), series_(series) {}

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
    std::unique_ptr<engine::ScriptPlayer> player;
    if (!options.play.empty()) {
        std::vector<engine::PlayStep> steps;
        std::string error;
        if (!engine::loadPlayScript(options.play, steps, error)) {
            std::fprintf(stderr, "tarnwick: %s: %s\n", options.play.c_str(), error.c_str());
            return 2;
        }
        player = std::make_unique<engine::ScriptPlayer>(std::move(steps));
    }
    isImageSDK::isBinReader* series = nullptr;
    if (options.mpr && options.open.empty()) return cli::fail("--mpr needs --open FOLDER");
    if (!options.open.empty()) {
        std::string error;
        series = seriesScene::openFolder(options.open, error);
        if (!series) return cli::fail("%s", error.c_str());
    }
    if (player) player->start();
    WorkstationDelegate delegate(options, series);
    engine::Application::RunOptions run;
    run.screenshot = options.screenshot;
    run.frames = options.frames;
    int rc = engine::Application::getInstance()->run(&delegate, run);
    if (rc != 0) {
        if (!options.screenshot.empty()) return cli::fail("could not capture %s", options.screenshot.c_str());
        return cli::fail("the workstation window could not be opened (is there a display?)");
    }
    if (player && !player->passed()) {
        if (player->finished()) return cli::fail("%s: %s", options.play.c_str(), player->failure().c_str());
        return cli::fail("%s: the window closed before the script ended (at line %d)", options.play.c_str(),
                         player->currentLine());
    }
    return 0;
}
