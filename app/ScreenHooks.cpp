#include "app/ScreenHooks.h"

#include "app/SeriesScene.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSTheme.h"
#include "screens/screenCommon.h"
#include "services/login.h"

namespace appScreens {

namespace {

bool openViewer(const std::string& folder, std::string& error) {
    isImageSDK::isBinReader* reader = seriesScene::openFolder(folder, error);
    if (!reader) return false;
    engine::Scene* scene = seriesScene::create(reader);
    if (!scene) {
        error = "the viewer could not be opened";
        return false;
    }
    NSUI::NSButton* back = NSUI::NSButton::create(screens::tr("sl.back", "Patients"), "arrow_back");
    back->setName("goBack");
    back->setTooltip(screens::tr("sl.backTip", "Back to the patient list (Esc)"));
    back->setClickCallback([](NSUI::NSButton*) { screens::backToList(); });
    engine::Size win = engine::Director::getInstance()->getWinSize();
    back->setPosition(8 + back->getContentSize().width / 2, win.height - 8 - NSUI::theme::kControlHeight / 2);
    scene->addChild(back, 100);
    // The button stays in the top left corner when the window changes size.
    scene->schedule(
        [back](float) {
            engine::Size now = engine::Director::getInstance()->getWinSize();
            back->setPosition(8 + back->getContentSize().width / 2, now.height - 8 - NSUI::theme::kControlHeight / 2);
        },
        "_viewerBackButton");
    auto* keys = engine::EventListenerKeyboard::create();
    keys->onKeyPressed = [](int key, engine::Event*) {
        if (key == engine::kKeyEscape) screens::backToList();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, scene);
    engine::Director::getInstance()->replaceScene(scene);
    return true;
}

}  // namespace

void install() {
    screens::hooks().openViewer = openViewer;
    screens::hooks().openAccount = [] {
        if (engine::Scene* scene = engine::Director::getInstance()->getRunningScene()) services::showSignIn(scene);
    };
}

}  // namespace appScreens
