/*
 * Drives the workstation through the engine's application callbacks. launch gets the configuration
 * and translations, creates the window when none exists, sets search paths and the design
 * resolution, and registers the toolkit callbacks before startServices runs online services, the
 * example study, the first scene, updates and networking. The background and foreground callbacks
 * pause or resume animation and services and record usage events. shutdown tears things down so
 * that users of the toolkit end before dcmsdk_destroy and the settings are flushed near the end.
 */
#include "app/AppDelegate.h"

#include "app/AppConfig.h"
#include "app/ScreenHooks.h"
#include "archive/ExampleData.h"
#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/GLView.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/UserDefault.h"
#include "framework/NSDataManager.h"
#include "framework/NSHttpClient.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UILocalConfig.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/display/isAnnotation.h"
#include "network/networkServices.h"
#include "screens/patientList.h"
#include "screens/screenCommon.h"
#include "services/adsApplication.h"
#include "services/httpCenter.h"
#include "services/serviceCommon.h"
#include "services/statApplication.h"
#include "toolkit/dcmNet.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <cstring>
#include <fstream>

// Copied into a vector and handed to setSearchPaths at launch in this order.
const char* const AppDelegate::kSearchPaths[5] = {"res/pad", "imageSDK", "dcmtk", "UIRes", "test"};

engine::ContextAttributes AppDelegate::contextAttributes() {
    engine::ContextAttributes a;
    // 8 bits per colour channel and alpha, a 24-bit depth buffer and an 8-bit stencil buffer.
    a.red = a.green = a.blue = a.alpha = 8;
    a.depth = 24;
    a.stencil = 8;
    return a;
}

engine::Rect AppDelegate::windowFrameForWorkArea(const engine::Rect& work, float frameWidth) {
    // For a work area at (0, 0) of 1920 x 1040 with frameWidth 4 the window is at (4, 4) with size
    // 1912 x 1032.
    return engine::Rect(work.origin.x + frameWidth, work.origin.y + frameWidth, work.size.width - 2 * frameWidth,
                        work.size.height - 2 * frameWidth);
}

void AppDelegate::registerToolkitCallbacks() {
    dcmSDK::setLogCallback([](const char* text) { engine::log("%s", text ? text : ""); });
    dcmSDK::setMsgCallback([](unsigned code, const char* text) {
        // The receiver of a stored-file message owns its record.
        if (code == dcmSDK::MSG_FILE_STORED) {
            // For MSG_FILE_STORED the text pointer actually carries a DCM_MESSAGE record, which
            // this handler deletes; every other code is only logged.
            delete reinterpret_cast<const dcmSDK::DCM_MESSAGE*>(text);
            return;
        }
        engine::log("toolkit message %u: %s", code, text ? text : "");
    });
    dcmSDK::setgb2utf8Callback([](const char* src, char* dst, int size) {
        // Texts are UTF-8 already on this platform: copied, cut to size - 1 bytes.
        if (!dst || size <= 0) return;
        // Zero-filling first and copying at most size - 1 bytes keeps the last byte NUL; with size
        // 4 and "abcdef" dst becomes "abc".
        std::memset(dst, 0, static_cast<size_t>(size));
        if (src) std::strncpy(dst, src, static_cast<size_t>(size - 1));
    });
    dcmSDK::setReadFileCallback([](const char* path, int& size, bool raw) -> char* {
        // A new[] buffer 10 bytes larger than the file: its bytes, or its text with a NUL.
        size = 0;
        if (!path) return nullptr;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return nullptr;
        std::streamoff length = in.tellg();
        // Empty files, a failed tellg (which returns -1), and lengths whose extra 10 bytes would
        // pass the int range are refused with size left at 0.
        if (length <= 0 || length > 0x7fffffff - 10) return nullptr;
        // The trailing parentheses zero the whole buffer, so the 10 spare bytes stay NUL after the
        // read. The caller receives the buffer and must free it with delete[].
        auto* buffer = new char[static_cast<size_t>(length) + 10]();
        in.seekg(0);
        if (!in.read(buffer, length)) {
            // A short or failed read frees the buffer and returns nullptr, with size still 0.
            delete[] buffer;
            return nullptr;
        }
        (void)raw;  // the buffer is zero-filled, so the text form is terminated either way
        size = static_cast<int>(length);
        return buffer;
    });
    dcmSDK::setSavePngCallback([](int width, int height, const unsigned char* rgb, const char* path) {
        return dcmSDK::writePngFile(width, height, rgb, path);
    });
}

bool AppDelegate::launch() {
    AppConfig* config = getAppConfig();
    // Without a configuration the launch fails before any window is made.
    if (!config) return false;
    config->loadLanguage();

    engine::Director* director = engine::Director::getInstance();
    // A window is created only when the engine has no view yet; an existing view keeps its size.
    if (!director->getOpenGLView()) {
        engine::Rect frame(0, 0, options_.width, options_.height);
        if (!options_.fixedSize) {
            engine::Rect work = engine::GLView::getDesktopWorkArea();
            // The work area is used only when it exceeds 336 x 256 points (4 x 4 + 320 by 4 x 4 +
            // 240); a smaller one keeps the Options size.
            if (work.size.width > 4 * kFrameWidth + 320 && work.size.height > 4 * kFrameWidth + 240)
                frame = windowFrameForWorkArea(work, kFrameWidth);
        }
        std::string title = config->translate("appName");
        // Used when the translation of "appName" comes back empty.
        if (title.empty()) title = "Tarnwick";
        if (!engine::Application::getInstance()->createWindow(title, frame)) return false;
    }

    std::vector<std::string> paths(std::begin(kSearchPaths), std::end(kSearchPaths));
    engine::FileUtils::getInstance()->setSearchPaths(paths);

    // The design size is read from the real frame, so with fixed-height policy and scale factor 1
    // the scene works in the window's own points.
    config->designSize = director->getOpenGLView()->getFrameSize();
    director->setDesignResolutionSize(config->designSize.width, config->designSize.height,
                                      engine::ResolutionPolicy::FixedHeight);
    director->setContentScaleFactor(1.0f);
    config->winSize = director->getWinSize();

    registerToolkitCallbacks();
    // The launch result is the result of startServices.
    return startServices();
}

void AppDelegate::installExampleStudy() {
    exampleData::installOnFirstStart(nullptr, exampleData::findArchive());
}

bool AppDelegate::startServices() {
    NSUI::NSDataManager* manager = NSUI::NSDataManager::getInstance();
    manager->setScheduled(true);
    startOnlineServices();
    installExampleStudy();
    engine::Director* director = engine::Director::getInstance();
    director->setAnimationInterval(1.0 / 60);
    engine::Scene* scene = firstScene();
    // Without a first scene the launch fails before updates, networking and the usage event start.
    if (!scene) return false;
    director->runWithScene(scene);
    startUpdates();
    // A service that cannot start (its database, a port in use) reports its own error; the
    // workstation still opens on the archive.
    if (options_.services) network::startServices();
    // Recorded only after the scene is running and networking has been requested.
    services::statApplication::getInstance()->record(0);
    return true;
}

void AppDelegate::startOnlineServices() {
    AppConfig* config = getAppConfig();
    services::AppInfo info;
    info.version = AppConfig::kVersion;
    info.deviceInfo = AppConfig::deviceInfoText();
    info.appId = config->identifier;
    services::setAppInfo(info);
    // A service with a certificate of its own authority: that authority's PEM file.
    std::string ca = NSUI::UILocalConfig::getConfigString("service_ca_file", "");
    // An empty setting leaves the HTTP client's default certificate bundle in place.
    if (!ca.empty()) NSUI::NSHttpClient::getInstance()->setCABundleFile(ca);
    services::httpCenter* center = services::httpCenter::create();
    // When create returns null no centre is enabled, but the usage statistics still start.
    if (center) center->enable();
    services::statApplication::getInstance()->start();
}

void AppDelegate::startUpdates() {
    services::adsApplication* ads = services::adsApplication::getInstance();
    ads->reloadConfig();
    ads->showNewVersionNotice();
}

engine::Scene* AppDelegate::firstScene() {
    appScreens::install();
    return screens::patientList::createScene();
}

void AppDelegate::enterBackground() {
    engine::Director::getInstance()->stopAnimation();
    services::statApplication::getInstance()->record(2);
}

void AppDelegate::enterForeground() {
    engine::Director::getInstance()->startAnimation();
    network::resumeServices();
    // A new update check; a finished update still waits for the next start.
    services::adsApplication* ads = services::adsApplication::getInstance();
    // The updater is renewed before its configuration is reloaded, so the notice reflects the
    // fresh check.
    ads->renewUpdater();
    ads->reloadConfig();
    ads->showNewVersionNotice();
    services::statApplication::getInstance()->record(1);
}

void AppDelegate::openRequest(const std::string& what) {
    NSUI::NSNotificationCenter::getInstance()->postText(nullptr, NSUI::kNotifyImportPath, what, nullptr, false);
}

void AppDelegate::shutdown() {
    // The list scene is cleared and networking stopped first, so no service works on state that is
    // about to be released.
    screens::setListScene(nullptr);
    network::stopServices();
    services::adsApplication::destroyInstance();
    // Series loaders and annotation readers use the toolkit: both end before it goes.
    isImageSDK::isAnnotationWorkers::joinAll();
    isImageSDK::isSharedObjects::destroyInstance();
    // Reached only after the annotation workers are joined and the shared series objects are
    // destroyed, since both use the toolkit.
    dcmSDK::dcmsdk_destroy();
    NSUI::NSNotificationCenter::destroyInstance();
    NSUI::NSDataManager::destroyInstance();
    // The configuration is released before the settings flush; the usage statistics are destroyed
    // last.
    destroyAppConfig();
    engine::UserDefault::getInstance()->flush();
    services::statApplication::destroyInstance();
}
