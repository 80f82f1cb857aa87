/*
 * Sets the two screen hooks that let archive screens leave their module. openViewer checks that
 * the requested folder exists, then replaces the running scene with the image viewer and reports
 * failures through its error string; openAccount shows sign-in over the current scene.
 */
#include "app/ScreenHooks.h"

#include "engine/Director.h"
#include "engine/Scene.h"
#include "screens/imageViewerPC.h"
#include "screens/screenCommon.h"
#include "services/login.h"

#include <filesystem>

namespace appScreens {

namespace {

bool openViewer(const screens::viewerRequest& request, std::string& error) {
    std::error_code ec;
    // The error_code overload turns filesystem errors into a false result rather than an
    // exception.
    if (request.folder.empty() || !std::filesystem::is_directory(request.folder, ec)) {
        error = "no such folder: " + request.folder;
        return false;
    }
    engine::Scene* scene = screens::imageViewerPC::createScene(request);
    if (!scene) {
        error = "the viewer could not be opened";
        return false;
    }
    // Replaced only once the viewer scene exists, so a failure leaves the current screen showing.
    engine::Director::getInstance()->replaceScene(scene);
    return true;
}

}  // namespace

void install() {
    screens::hooks().openViewer = openViewer;
    screens::hooks().openAccount = [] {
        // With no running scene the hook does nothing.
        if (engine::Scene* scene = engine::Director::getInstance()->getRunningScene()) services::showSignIn(scene);
    };
}

}  // namespace appScreens
