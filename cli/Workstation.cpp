/*
 * Registers the workstation's command-line options and starts its window. runWorkstation checks
 * the options, loads any --play script, turns FILE_OR_FOLDER or --open into one series folder and
 * opens it. It then hands the options, the series and any reading-screen folder to
 * WorkstationDelegate, whose firstScene picks the opening scene. After the application run
 * returns, the run's result and any script's outcome become the exit code. All the checks run
 * before a window opens, so bad input fails on the command line.
 */
#include "cli/Workstation.h"

#include "app/AppDelegate.h"
#include "app/SeriesScene.h"
#include "cli/Command.h"
#include "engine/Application.h"
#include "engine/Director.h"
#include "engine/Scene.h"
#include "engine/ScriptPlayer.h"
#include "framework/UIGallery.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isSharedObjects.h"
#include "screens/imageViewerPC.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options) {
    app.add_option("--screenshot", options.screenshot, "Save the last rendered frame to FILE (.png or .jpg) and exit")
        ->type_name("FILE");
    app.add_option("--frames", options.frames, "Frames to render before --screenshot")->type_name("N");
    app.add_flag("--engine-gallery", options.gallery, "Show the engine's widget gallery (a rendering check)");
    app.add_option("--gallery-page", options.galleryPage, "Gallery page to open: engine (default) or controls")
        ->type_name("PAGE")
        ->check(CLI::IsMember({"engine", "controls"}));
    app.add_option("--window-size", options.windowSize, "Window size WIDTHxHEIGHT (for captures; default 960x640)")
        ->type_name("WxH");
    app.add_option("--open", options.open,
                   "Show the series in FOLDER in one render window (with --viewer: in the reading screen)")
        ->type_name("FOLDER");
    app.add_flag("--mpr", options.mpr, "With --open: axial, sagittal and coronal windows with cross lines");
    app.add_option("--layout", options.layout,
                   "With --open: show the series in a layout of views: compare2d (one view), browser2d (2 x 2 "
                   "slices), mpr3d (three planes and a volume rendering), mpr (three planes), mpr2 (three "
                   "columns)")
        ->type_name("NAME")
        ->check(CLI::IsMember({"compare2d", "browser2d", "mpr3d", "mpr", "mpr2"}))
        ->excludes("--mpr");
    app.add_flag("--viewer", options.viewer,
                 "With --open: the reading screen around the views (tool panel, series strip, menus, captures); "
                 "--mpr or --layout choose its layout. A FILE_OR_FOLDER always opens in it");
    app.add_option("--play", options.play,
                   "Run the steps of SCRIPT against the window (clicks, keys, checks, screenshots); exit 0 when "
                   "every step passed, 1 at the first failing step, 2 when the script does not parse")
        ->type_name("SCRIPT")
        ->excludes("--screenshot");
    app.add_option("FILE_OR_FOLDER", options.path,
                   "A DICOM file, folder or zip archive to open in the workstation (what the desktop passes when "
                   "a .dcm file is opened with Tarnwick)");
}

namespace {

// The workstation's application delegate; the engine gallery and captures reuse its launch
// with their own window size and first scene.
class WorkstationDelegate : public AppDelegate {
public:
    WorkstationDelegate(const WorkstationOptions& o, isImageSDK::isBinReader* series, const std::string& viewerFolder)
        : AppDelegate(optionsFor(o)), options_(o), series_(series), viewerFolder_(viewerFolder) {}

    static Options optionsFor(const WorkstationOptions& o) {
        // The first field is set when a capture, a script or a window size is asked for, and the
        // second is cleared for the gallery. An unparsable size, or one under 320x240, keeps the
        // default size; "1280x720" gives w=1280 and h=720.
        Options a{!o.screenshot.empty() || !o.play.empty() || !o.windowSize.empty(), !o.gallery};
        int w = 0, h = 0;
        if (std::sscanf(o.windowSize.c_str(), "%dx%d", &w, &h) == 2 && w >= 320 && h >= 240) {
            a.width = static_cast<float>(w);
            a.height = static_cast<float>(h);
        }
        return a;
    }

protected:
    // The scene is chosen in this order: gallery, reading screen, layout, then the single or MPR
    // series scene, and finally the default scene. In the reading screen, --mpr gives the mode
    // "mpr"; otherwise the mode is the layout name, which may be empty.
    engine::Scene* firstScene() override {
        if (options_.gallery) return NSUI::createGalleryScene(options_.galleryPage);
        if (!viewerFolder_.empty()) {
            screens::viewerRequest request;
            request.folder = viewerFolder_;
            request.mode = options_.mpr ? "mpr" : options_.layout;
            return screens::imageViewerPC::createScene(request);
        }
        if (series_ && !options_.layout.empty())
            return seriesScene::createLayout(series_, seriesScene::layoutMode(options_.layout));
        if (series_) return seriesScene::create(series_, options_.mpr);
        return AppDelegate::firstScene();
    }

private:
    WorkstationOptions options_;
    isImageSDK::isBinReader* series_ = nullptr;
    std::string viewerFolder_;  // the reading screen shows this series folder
};

}  // namespace

int runWorkstation(int, char**, const WorkstationOptions& options) {
    // --frames is only checked when a screenshot is asked for.
    if (!options.screenshot.empty() && options.frames < 0) return cli::fail("--frames must be 0 or more");
    int w = 0, h = 0;
    // The same parse as optionsFor, repeated so that a bad size fails here with a message, before
    // any window opens.
    if (!options.windowSize.empty() &&
        (std::sscanf(options.windowSize.c_str(), "%dx%d", &w, &h) != 2 || w < 320 || h < 240))
        return cli::fail("--window-size must be WIDTHxHEIGHT, at least 320x240 (got %s)", options.windowSize.c_str());
    std::unique_ptr<engine::ScriptPlayer> player;
    if (!options.play.empty()) {
        std::vector<engine::PlayStep> steps;
        std::string error;
        if (!engine::loadPlayScript(options.play, steps, error)) {
            std::fprintf(stderr, "tarnwick: %s: %s\n", options.play.c_str(), error.c_str());
            // Exit code 2 is kept for a script that does not parse, as the --play help promises.
            return 2;
        }
        player = std::make_unique<engine::ScriptPlayer>(std::move(steps));
    }
    // A folder given as FILE_OR_FOLDER opens like --open; a file opens the series of its folder.
    std::string folder = options.open;
    if (!options.path.empty()) {
        if (!folder.empty()) return cli::fail("give either --open FOLDER or FILE_OR_FOLDER, not both");
        std::error_code ec;
        std::filesystem::path target = std::filesystem::absolute(options.path, ec);
        // Both a failed absolute() and a missing path end here.
        if (ec || !std::filesystem::exists(target, ec))
            return cli::fail("cannot open %s: no such file or folder", options.path.c_str());
        target = target.lexically_normal();
        // The zip test must come before is_regular_file, since a zip is a regular file and would
        // otherwise open its parent folder.
        if (std::filesystem::is_directory(target, ec)) folder = target.string();
        else if (target.extension() == ".zip" || target.extension() == ".ZIP")
            return cli::fail("cannot open %s: import zip archives with `tarnwick import` first", options.path.c_str());
        else if (std::filesystem::is_regular_file(target, ec)) folder = target.parent_path().string();
        else return cli::fail("cannot open %s: not a file or folder", options.path.c_str());
    }
    isImageSDK::isBinReader* series = nullptr;
    // These checks come after path resolution, so a FILE_OR_FOLDER satisfies them just as --open
    // does.
    if (options.mpr && folder.empty()) return cli::fail("--mpr needs --open FOLDER");
    if (!options.layout.empty() && folder.empty()) return cli::fail("--layout needs --open FOLDER");
    if (options.viewer && folder.empty()) return cli::fail("--viewer needs --open FOLDER");
    std::string viewerFolder;
    if (!folder.empty()) {
        std::string error;
        series = seriesScene::openFolder(folder, error);
        if (!series) return cli::fail("%s", error.c_str());
        // A path given on its own always goes to the reading screen, even without --viewer.
        if (options.viewer || !options.path.empty()) {
            // The reading screen loads the series itself (its cache is written now); the check
            // above only refuses a folder without images before a window opens.
            viewerFolder = series->name;
            isImageSDK::isSharedObjects::getInstance()->remove(series);
            series = nullptr;
        }
    }
    // The script starts before the run, so its steps apply from the first frames.
    if (player) player->start();
    WorkstationDelegate delegate(options, series, viewerFolder);
    engine::Application::RunOptions run;
    run.screenshot = options.screenshot;
    run.frames = options.frames;
    int rc = engine::Application::getInstance()->run(&delegate, run);
    // The delegate is a local that dies when this function returns, so main-thread functions filed
    // under its address are removed first.
    engine::Director::getInstance()->getScheduler()->removeFunctionsInMainThread(&delegate);
    // A non-zero result is blamed on the capture when one was asked for, and otherwise on opening
    // the window.
    if (rc != 0) {
        if (!options.screenshot.empty()) return cli::fail("could not capture %s", options.screenshot.c_str());
        return cli::fail("the workstation window could not be opened (is there a display?)");
    }
    // A script that did not pass either failed at a step or was cut short when the window closed;
    // the message names the line it had reached.
    if (player && !player->passed()) {
        if (player->finished()) return cli::fail("%s: %s", options.play.c_str(), player->failure().c_str());
        return cli::fail("%s: the window closed before the script ended (at line %d)", options.play.c_str(),
                         player->currentLine());
    }
    return 0;
}
