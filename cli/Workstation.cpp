#include "cli/Workstation.h"

#include "cli/Command.h"
#include "engine/Application.h"
#include "engine/Director.h"
#include "engine/Gallery.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Log.h"
#include "engine/Scene.h"

#include <cstdio>

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options) {
    app.add_option("--screenshot", options.screenshot, "Save the last rendered frame to FILE (.png or .jpg) and exit")
        ->type_name("FILE");
    app.add_option("--frames", options.frames, "Frames to render before --screenshot")->type_name("N");
    app.add_flag("--engine-gallery", options.gallery, "Show the engine's widget gallery (a rendering check)");
}

namespace {

// Opens the window and shows the first scene. The application layer replaces the start
// scene with the patient list when it exists; everything else here stays.
class WorkstationDelegate : public engine::ApplicationDelegate {
public:
    explicit WorkstationDelegate(const WorkstationOptions& o) : options_(o) {}

    bool launch() override {
        engine::Director* d = engine::Director::getInstance();
        engine::Application* app = engine::Application::getInstance();
        bool capture = !options_.screenshot.empty();
        engine::Rect frame(0, 0, 960, 640);
        if (!capture) {
            // A window filling most of the desktop's work area.
            engine::Rect work = engine::GLView::getDesktopWorkArea();
            if (work.size.width > 200 && work.size.height > 200)
                frame = engine::Rect(work.origin.x + work.size.width * 0.05f, work.origin.y + work.size.height * 0.05f,
                                     work.size.width * 0.9f, work.size.height * 0.9f);
        }
        if (!app->createWindow("Tarnwick", frame)) return false;
        engine::Size size = d->getOpenGLView()->getFrameSize();
        d->setDesignResolutionSize(size.width, size.height, engine::ResolutionPolicy::FixedHeight);
        d->setAnimationInterval(1.0 / 60);
        engine::Scene* scene = options_.gallery ? engine::createGalleryScene() : startScene();
        if (!scene) return false;
        d->runWithScene(scene);
        return true;
    }
    void enterBackground() override { engine::Director::getInstance()->stopAnimation(); }
    void enterForeground() override { engine::Director::getInstance()->startAnimation(); }

private:
    static engine::Scene* startScene() {
        engine::Scene* scene = engine::Scene::create();
        engine::Size win = engine::Director::getInstance()->getWinSize();
        scene->addChild(engine::LayerColor::create(engine::Color4B(44, 44, 44, 255)), -1);
        engine::Label* name = engine::Label::create("Tarnwick", "", 48);
        name->setPosition(win.width / 2, win.height / 2 + 30);
        scene->addChild(name);
        engine::Label* hint = engine::Label::create("DICOM workstation", "", 20);
        hint->setTextColor(engine::Color4B(166, 166, 166, 255));
        hint->setPosition(win.width / 2, win.height / 2 - 20);
        scene->addChild(hint);
        return scene;
    }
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
