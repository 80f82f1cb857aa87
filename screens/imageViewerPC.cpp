/*
 * Screen that shows a DICOM series in the imaging toolkit's multi-view viewer, with a left panel
 * of tool buttons and a strip of the study's series, a slice slider under the views, and popup
 * menus and a drag ghost above them. Loading runs on a worker thread (startLoading). Its result
 * comes back as kNotifySeriesReady to seriesReady and displayVolume, which set up the app
 * manager's viewer; a load generation counter and a shared liveness flag drop results that are
 * stale or arrive after the screen is gone. A per-frame tick re-lays the screen out on a window
 * resize, applies at most one slice or rotation request from the slider per frame, steps a running
 * series export and refreshes the slider and tool highlights. Notifications from the viewer, quick
 * tool and menus arrive at onNotification, and the keyboard, touch and mouse listeners at fixed
 * priority -5 run before the views' own listeners.
 */
#include "screens/imageViewerPC.h"

#include "archive/dicomDB.h"
#include "engine/AudioEngine.h"
#include "engine/Director.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/FileUtils.h"
#include "engine/GLView.h"
#include "engine/Image.h"
#include "engine/ImageView.h"
#include "engine/Font.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/ScrollView.h"
#include "engine/Slider.h"
#include "framework/NSFocus.h"
#include "framework/NSMenu.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSString.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/NSThread.h"
#include "framework/UIJson.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isSeriesOpener.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/display/appManager.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isColorTable.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isViewerBrowser.h"
#include "imaging/display/isViewerImage.h"
#include "imaging/display/isViewerMulti.h"
#include "network/dataService.h"
#include "screens/aboveViews.h"
#include "screens/dcmInfoList.h"
#include "screens/editWW.h"
#include "screens/favoriteList.h"
#include "screens/favoriteWriter.h"
#include "screens/patientList.h"
#include "screens/quickTool.h"
#include "screens/screenCapture.h"
#include "screens/seriesThumbnails.h"
#include "screens/toolDisk.h"
#include "screens/viewerTools.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace screens {

using namespace NSUI;
using engine::Rect;
using engine::Size;
using engine::Vec2;
using isImageSDK::isViewerBrowser;
using isImageSDK::isViewerImage;
using isImageSDK::isViewerMulti;
using isImageSDK::KeyViewProperty;

namespace {

constexpr float kTopBar = 60;       // the panel's top bar: back, favourites, tool disk
constexpr float kSliderBar = 32;    // under the views
constexpr float kStripEntry = 132;  // one series in the strip
// Tags the movie button carries while playing and while stopped (setPlaying).
constexpr int kMovieStopped = 2002, kMoviePlaying = 2001;
// Largest column or row count the screen will show; seriesReady refuses a larger first image.
constexpr int kMaxTextureSize = 16384;
// The slider's percent runs from 0 to this value, and positions are read as percent / 1000.
constexpr int kSliderSteps = 1000;  // slider resolution: finer than one slice of 1000

// The popup menus that closeMenus hides and touchOutsidePopups checks, all kept as named children
// of popups_.
const char* const kMenus[] = {"windowLevelMenu", "clutMenu", "opacityMenu", "dcmMenu", "captureMenu", "exportMenu"};

// The window as JSON text with "ww" and "wl" keys, the payload the viewer reads for kCmdSetWindow.
std::string presetJson(float width, float level) {
    std::string json;
    UIJson::setJsonFloat(json, "ww", width);
    UIJson::setJsonFloat(json, "wl", level);
    return json;
}

// True when a visible node covers a world point, tested in node space on the half-open box from
// (0,0) to its size. A node hidden anywhere up its tree never contains a point.
bool nodeContains(engine::Node* node, Vec2 world) {
    if (!node || !node->isVisibleInTree()) return false;
    const Vec2 p = node->convertToNodeSpace(world);
    const Size s = node->getContentSize();
    return p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height;
}

// The strip's picture of a series that has none of its own (a folder outside the archive):
// made once from its middle image, kept among the data folder's temporary files.
std::string stripPictureFile(const std::string& folder) {
    // The file name is the folder path's std::hash in hex, padded to 16 digits.
    return engine::FileUtils::getInstance()->getWritablePath() +
           formatText("zv/tmp/strip/%016zx.png", std::hash<std::string>{}(folder));
}

// The picture the strip shows for a series: its own first thumbnail, else the one made here;
// "" when neither exists.
std::string stripPicture(const std::string& folder) {
    std::error_code ec;
    // The series' own first thumbnail is preferred to a picture made by makeStripPicture.
    const std::string own = thumbnailPath(folder, 0);
    if (std::filesystem::exists(own, ec)) return own;
    const std::string made = stripPictureFile(folder);
    return std::filesystem::exists(made, ec) ? made : std::string();
}

// Left-anchored, vertically centred label in the default font.
engine::Label* smallLabel(const std::string& text, float size, const engine::Color3B& colour) {
    engine::Label* l = engine::Label::create(text, "", size);
    l->setTextColor(theme::rgba(colour));
    l->setAnchorPoint({0, 0.5f});
    return l;
}

}  // namespace

// Empty text gives 0, which lets displayVolume choose the layout; any text not listed gives 1.
int32_t viewModeFromText(const std::string& text) {
    if (text.empty()) return 0;
    if (text == "browser2d") return 2;
    if (text == "mpr3d") return 3;
    if (text == "mpr") return 4;
    if (text == "mpr2") return 5;
    return 1;
}

// The slider fraction times the count, truncated and clamped; e.g. with 10 slices 0.95 gives 9,
// and 1.0 gives 10, clamped to 9. Zero or negative counts give 0.
int32_t sliceForSlider(float fraction, int32_t count) {
    if (count < 1) return 0;
    const int32_t s = static_cast<int32_t>(std::trunc(fraction * static_cast<float>(count)));
    return std::clamp(s, 0, count - 1);
}

// Inverse of sliceForSlider: the last slice sits at 1.0. E.g. slice 4 of 10 gives 0.444, which is
// 444 steps, and sliceForSlider turns that back into 4.
float sliderForSlice(int32_t index, int32_t count) {
    if (count < 2) return 0;
    return std::clamp(static_cast<float>(index) / static_cast<float>(count - 1), 0.0f, 1.0f);
}

// A move of the slider's fraction by d turns by d times 6π; e.g. 0.5 to 0.6 gives about 1.885, and
// the half travel from the centre to an end gives 3π.
float rotationForSlider(float last, float now) {
    return (now - last) * 6.0f * 3.1415926f;
}

// --- creation ------------------------------------------------------------------------

engine::Scene* imageViewerPC::createScene(const viewerRequest& request) {
    // Null when the scene or the screen cannot be made. The setters only record the mode, folder
    // and study: loading starts on the screen's first enter.
    engine::Scene* scene = engine::Scene::create();
    imageViewerPC* screen = create();
    if (!scene || !screen) return nullptr;
    scene->setName("imageViewerScene");
    screen->setName("imageViewPC");
    screen->setPosition(0, 0);
    screen->setContentSize(engine::Director::getInstance()->getWinSize());
    screen->viewMode = viewModeFromText(request.mode);
    screen->setSeriesFolder(request.folder);
    screen->setStudySeries(request.study);
    scene->addChild(screen, 0);
    return scene;
}

// Two-step creation: null when the layout or the controls cannot be built, else autoreleased.
imageViewerPC* imageViewerPC::create() {
    auto* p = new imageViewerPC();
    if (!p->initLayout() || !p->build()) {
        delete p;
        return nullptr;
    }
    p->autorelease();
    return p;
}

// Loader completions hold weak copies of alive_; they expire when this screen's shared pointer
// goes with it, so late results are released instead of used. The dropped-series readers, the
// manager and the main reader are released here, the reader after leaving the shared objects.
imageViewerPC::~imageViewerPC() {
    *alive_ = false;
    NSNotificationCenter::getInstance()->removeObservers(this);
    for (isImageSDK::isBinReader* r : extraVolumes_) r->release();
    if (manager) manager->release();
    if (reader_) {
        isImageSDK::isSharedObjects::getInstance()->remove(reader_);
        reader_->release();
    }
}

void imageViewerPC::setSeriesFolder(const std::string& folder) {
    // The same folder keeps the current reader. A new folder drops the old reader and its shared
    // registration but does not load; startLoading does.
    if (folder == seriesFolder) return;
    if (reader_) {
        isImageSDK::isSharedObjects::getInstance()->remove(reader_);
        engine::safeRelease(reader_);
    }
    seriesFolder = folder;
}

// The strip is rebuilt at once from the new list.
void imageViewerPC::setStudySeries(const std::vector<viewerSeries>& study) {
    study_ = study;
    buildStrip();
}

bool imageViewerPC::build() {
    setBackGroundColorType(BackGroundColorType::Solid);
    setBackGroundColor(engine::Color3B(0, 0, 0));
    setAnchorPoint({0, 0});
    // The views lie below the screen's own node (z -100): a touch-enabled screen would take
    // their touches.
    setTouchEnabled(false);
    // The manager is retained here and released in cleanup or the destructor; without it build()
    // fails.
    manager = isImageSDK::appManager::create();
    if (!manager) return false;
    manager->retain();

    // Height 100 for now: relayout gives the panel the window height.
    panel_ = makePanel(theme::kPanel, kToolColumn + kStripColumn, 100);
    panel_->setName("tool");
    addChild(panel_, 10);
    topBar_ = makePanel(theme::kPanel, kToolColumn, kTopBar);
    topBar_->setName("topBar");
    panel_->addChild(topBar_, 5);
    NSButton* back = makeToolButton({"goBack", "arrow_back", tr("iv.back", "Back to the lists"), "Esc"});
    back->setClickCallback([this](NSButton*) { goBack(); });
    topBar_->addChild(back, 1);
    favoriteButton_ = makeToolButton({"btnCmdFavorite", "collections_bookmark", tr("iv.favorites", "Favourites and captures"), ""});
    favoriteButton_->setClickCallback([this](NSButton* b) { toolClicked("btnCmdFavorite", b); });
    // The favourite button at z 1000 and its badge at 1001 put the count over the button.
    topBar_->addChild(favoriteButton_, 1000);
    toolboxButton_ = makeToolButton({"btnCmdToolbox", "apps", tr("iv.toolbox", "Tool disk"), ""});
    toolboxButton_->setClickCallback([this](NSButton* b) { toolClicked("btnCmdToolbox", b); });
    topBar_->addChild(toolboxButton_, 1);
    badge_ = engine::LayerColor::create(theme::rgba(theme::kError), 18, 16);
    badge_->setName("favoriteNodesBK");
    badge_->setVisible(false);
    topBar_->addChild(badge_, 1001);
    badgeText_ = engine::Label::create("", "", 11);
    badgeText_->setName("favoriteNodes");
    badgeText_->setTextColor(theme::rgba(engine::Color3B(255, 255, 255)));
    badgeText_->setAnchorPoint({0.5f, 0.5f});
    badgeText_->setPosition(9, 8);
    badge_->addChild(badgeText_, 1);
    // Shown once a series is on screen.
    favoriteButton_->setVisible(false);
    toolboxButton_->setVisible(false);

    // The scroll view holds the tool buttons that buildToolLayout makes for the current tool mode.
    toolScroll_ = engine::ScrollView::create();
    toolScroll_->setName("imageTool");
    toolScroll_->setDirection(engine::ScrollView::Direction::Vertical);
    toolScroll_->setBounceEnabled(false);
    toolScroll_->setAnchorPoint({0, 0});
    panel_->addChild(toolScroll_, 2);

    auto* stripTitle = smallLabel(tr("iv.series", "Series"), theme::kFontSmall, theme::kTextSecondary);
    stripTitle->setName("stripTitle");
    panel_->addChild(stripTitle, 3);
    strip_ = engine::ScrollView::create();
    strip_->setName("seriesStrip");
    strip_->setDirection(engine::ScrollView::Direction::Vertical);
    strip_->setBounceEnabled(false);
    strip_->setAnchorPoint({0, 0});
    panel_->addChild(strip_, 2);
    auto* separator = engine::LayerColor::create(theme::rgba(theme::kSeparator), 1, 100);
    separator->setName("stripSeparator");
    panel_->addChild(separator, 3);

    sliderBar_ = makePanel(theme::kPanel, 100, kSliderBar);
    sliderBar_->setName("sliderBar");
    addChild(sliderBar_, 10);
    slider_ = engine::Slider::create();
    slider_->setName("sliderSlice");
    // Slider percent 0..1000, finer than one slice step for series of up to 1000 slices.
    slider_->setMaxPercent(kSliderSteps);
    slider_->setAnchorPoint({0, 0.5f});
    // A doubled touch area makes the thin slider easier to catch.
    slider_->setTouchAreaScale(2);
    slider_->addEventListener([this](engine::Slider*, engine::Slider::EventType e) { sliderChanged(static_cast<int>(e)); });
    sliderBar_->addChild(slider_, 100);
    sliceText_ = smallLabel("", theme::kFontSmall, theme::kTextSecondary);
    sliceText_->setName("sliceText");
    sliderBar_->addChild(sliceText_, 1);
    sliderBar_->setVisible(false);

    message_ = makePanel(theme::kRaised, 360, 64);
    message_->setName("imageViewerMsg");
    message_->setVisible(false);
    addChild(message_, 1000);
    messageText_ = engine::Label::create("", "", theme::kFontList);
    messageText_->setName("intro");
    messageText_->setTextColor(theme::rgba(theme::kText));
    messageText_->setAnchorPoint({0.5f, 0.5f});
    messageText_->setHorizontalAlignment(engine::TextHAlignment::Center);
    message_->addChild(messageText_, 1);

    // Menus and the dragged series are drawn over the views.
    popups_ = aboveViews::create();
    popups_->setName("popups");
    addChild(popups_, 2000);

    auto* centre = NSNotificationCenter::getInstance();
    auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) { onNotification(sender, id, d); };
    // These five are registered with this screen as the second argument: the loader posts
    // kNotifySeriesReady with it, and the menus give it as the target of the tag list and capture
    // commands.
    for (int id : {kNotifySeriesReady, kCmdTagList, kCmdCaptureWhole, kCmdCaptureImages, kCmdCaptureView})
        centre->addObserver(this, this, handler, id);
    // These are registered with a null second argument.
    for (int id : {kNotifyWindowTyped, kNotifyCaptureWritten, kNotifyViewMoved, kNotifyToolMode, kNotifyAllSlicesLoaded,
                   kNotifyViewActivated, kNotifyViewClosed, kNotifyQuickInfo, kNotifyQuickCapture, kNotifyImageCopied,
                   kNotifyFavoriteImage})
        centre->addObserver(this, nullptr, handler, id);

    // Starts in tool mode 0, then lays everything out at the current window size.
    setToolMode(0);
    relayout(engine::Director::getInstance()->getWinSize());
    return true;
}

// --- entering and leaving ------------------------------------------------------------

void imageViewerPC::onEnter() {
    // Each listener is made and retained once per enter, and onExit removes, releases and clears
    // it, so every enter adds a fresh one.
    NSLayout::onEnter();
    auto* events = engine::Director::getInstance()->getEventDispatcher();
    if (!keys_) {
        keys_ = engine::EventListenerKeyboard::create();
        keys_->retain();
        keys_->onKeyPressed = [this](int key, engine::Event* e) {
            // Keys are ignored while the screen is not visible in the tree. A key onKey handles
            // stops propagation.
            if (!isVisibleInTree()) return;
            if (onKey(key, static_cast<engine::EventKeyboard*>(e)->ctrl)) e->stopPropagation();
        };
        // Before the views (their listeners have a positive fixed priority).
        events->addEventListenerWithFixedPriority(keys_, -5);
    }
    if (!touches_) {
        touches_ = engine::EventListenerTouchOneByOne::create();
        touches_->retain();
        touches_->setSwallowTouches(true);
        // Heard before everything else: a touch outside an open menu (or the tool disk)
        // only closes it.
        touches_->onTouchBegan = [this](engine::Touch* t, engine::Event*) { return touchOutsidePopups(t->getLocation()); };
        events->addEventListenerWithFixedPriority(touches_, -5);
    }
    if (!mouse_) {
        mouse_ = engine::EventListenerMouse::create();
        mouse_->retain();
        // Phase 0 is press, 1 move and 2 release, all handled by stripMouse.
        mouse_->onMouseDown = [this](engine::EventMouse* e) { stripMouse(0, e); };
        mouse_->onMouseMove = [this](engine::EventMouse* e) { stripMouse(1, e); };
        mouse_->onMouseUp = [this](engine::EventMouse* e) { stripMouse(2, e); };
        events->addEventListenerWithFixedPriority(mouse_, -5);
    }
    entered();
}

void imageViewerPC::entered() {
    // The frame tick runs while the screen is on stage. Only the first enter loads the series.
    schedule([this](float dt) { frameTick(dt); }, "_viewerFrame");
    if (firstEnter) {
        firstEnter = false;
        startLoading();
    }
    // The count kept by the archive, when it is open (a series opened from the command line
    // does not start the receiving service for a badge).
    dataService* service = dataService::existingInstance();
    // The archive's own count when the receiving service and its database exist, else the count
    // this screen kept.
    updateBadge(service && service->db ? service->db->favoritesAdded : badgeCount_);
}

void imageViewerPC::onExit() {
    unschedule("_viewerFrame");
    auto* events = engine::Director::getInstance()->getEventDispatcher();
    // The three listener members are handled alike through pointers to base-class pointers: each
    // one that exists is removed, released and cleared.
    for (engine::EventListener** l : {reinterpret_cast<engine::EventListener**>(&keys_),
                                      reinterpret_cast<engine::EventListener**>(&touches_),
                                      reinterpret_cast<engine::EventListener**>(&mouse_)}) {
        if (!*l) continue;
        events->removeEventListener(*l);
        (*l)->release();
        *l = nullptr;
    }
    // The clear colour goes back to black for whatever screen follows.
    engine::Director::getInstance()->setClearColor({0, 0, 0, 1});
    NSLayout::onExit();
}

void imageViewerPC::visit(engine::Renderer* renderer, const engine::Mat4& parentTransform) {
    // The scene's tooltip and message box come after this screen in every pass; lifted into
    // the last one, they stay readable where they overlap a view.
    if (engine::Scene* scene = getScene())
        for (const char* name : {"tooltip", "messageBox"})
            if (engine::Node* node = scene->getChildByName(name)) liftAboveViews(node);
    NSLayout::visit(renderer, parentTransform);
}

void imageViewerPC::cleanup() {
    // A running export stops and full screen is left first. The observers go, then the viewer
    // leaves the node tree and the manager releases it, then the reader leaves the shared objects.
    export_.reset();
    if (fullView_) {
        fullView_ = false;
        if (engine::GLView* view = engine::Director::getInstance()->getOpenGLView()) view->setFullScreen(false);
    }
    NSNotificationCenter::getInstance()->removeObservers(this);
    if (viewer) viewer->removeFromParent();
    viewer = nullptr;
    if (manager) {
        manager->releaseViewer();
        engine::safeRelease(manager);
    }
    if (reader_) {
        isImageSDK::isSharedObjects::getInstance()->remove(reader_);
        engine::safeRelease(reader_);
    }
    NSLayout::cleanup();
}

// --- loading -------------------------------------------------------------------------

void imageViewerPC::startLoading() {
    // With no folder, only the failure text is shown and no worker starts.
    if (seriesFolder.empty()) {
        showMessageText(tr("failed_loadSeries", "The series could not be loaded."));
        return;
    }
    // A later load raises the generation, so the completion of an earlier one sees a stale number
    // and discards its reader.
    ++loadGeneration_;
    showMessageText(tr("iv.loading", "Loading the series…"));
    const std::string folder = seriesFolder;
    const int generation = loadGeneration_;
    // The worker writes its reader into this shared slot, which the completion reads on the main
    // thread; a failed open leaves it null.
    auto result = std::make_shared<isImageSDK::isBinReader*>(nullptr);
    std::weak_ptr<bool> alive = alive_;
    NSRunableThread::create(
        [folder, result](void*) {
            isImageSDK::isBinReader* reader = isImageSDK::openSeries(folder);
            if (!reader) {
                engine::logError("failed to scan dicom:%s", folder.c_str());
                return;
            }
            reader->name = folder;
            // The output exists before the update, so the update fills it.
            if (isImageSDK::isImageData* out = reader->getOutputImage()) out->update();
            *result = reader;
        },
        nullptr, nullptr,
        [this, alive, result, generation]() {
            isImageSDK::isBinReader* reader = *result;
            // A screen that is gone, or a newer load, gets nothing: the worker's reference is
            // released and nothing is posted.
            if (alive.expired() || generation != loadGeneration_) {
                if (reader) reader->release();
                return;
            }
            if (reader) {
                reader_ = reader;  // keeps the worker's reference
                isImageSDK::isSharedObjects::getInstance()->add(reader);
            }
            // Posts 0 for success or -1 for failure; onNotification passes it to seriesReady.
            NSNotificationCenter::getInstance()->postInt(nullptr, kNotifySeriesReady, reader ? 0 : -1, this, false);
        });
}

void imageViewerPC::seriesReady(int32_t result) {
    // Failure shows as a timed message box and as text over the view area.
    if (result < 0 || !reader_) {
        NSUI::showMessage(tr("failed_loadSeries", "The series could not be loaded."), 1.5f);
        showMessageText(tr("failed_loadSeries", "The series could not be loaded."));
        return;
    }
    isImageSDK::isImageData* volume = reader_->getOutputImage();
    isImageSDK::isSliceInfo* first = volume ? volume->getSlice(0) : nullptr;
    if (!first) {
        showMessageText(tr("iv.noImage", "Failed to load series"));
        isImageSDK::isSharedObjects::getInstance()->remove(reader_);
        engine::safeRelease(reader_);
        return;
    }
    // Window presets follow the first slice's modality. The window menu is removed so its next
    // opening lists these presets.
    presets = isImageSDK::buildWindowPresets(first->modality);
    popups_->removeChildByName("windowLevelMenu");  // rebuilt with these presets
    // Each axis is limited separately: e.g. 20000 columns by 512 rows is refused. The reader is
    // dropped and the text stays.
    if (first->columns > kMaxTextureSize || first->rows > kMaxTextureSize) {
        showMessageText(tr("noSupportSize", "The image is too large to be shown."));
        isImageSDK::isSharedObjects::getInstance()->remove(reader_);
        engine::safeRelease(reader_);
        return;
    }
    // A regular volume and a pixel cache decide the layout in displayVolume.
    displayVolume(volume, volume->isVolume(), reader_->hasPixelCache());
}

void imageViewerPC::displayVolume(isImageSDK::isImageData* volume, bool regular, bool pixelCache) {
    // Without a pixel cache the layout is 1. With one it is viewMode when set, else 4 for a
    // regular volume and 1 otherwise; e.g. viewMode 0, a regular volume and a cache give 4.
    int32_t mode = 1;
    if (pixelCache) mode = viewMode ? viewMode : (regular ? 4 : 1);
    showMessageText("");
    // The old views go before the manager sets up the new volume in the view area.
    if (viewer) viewer->removeAllViews();
    manager->setup(volume, viewArea(), mode);
    isViewerMulti* v = manager->getViewer();
    if (v && v != viewer) {
        viewer = v;
        // A new viewer is added at z -100, under the screen's panels, and is observed for its own
        // notifications; observers are added only when the viewer pointer changes.
        if (!viewer->getParent()) addChild(viewer, -100);
        observeViewer();
    }
    if (viewer) viewer->setVisible(true);
    displayed_ = true;
    // Cleared so kNotifyAllSlicesLoaded may still switch to the multi-view layout.
    layoutChosen_ = false;
    favoriteButton_->setVisible(true);
    toolboxButton_->setVisible(true);
    sliderBar_->setVisible(true);
    // No real index or count is -2, so the slider is refreshed on the next tick; -1 marks no
    // slices and -3 the turn mode.
    shownIndex_ = shownCount_ = -2;
    setToolMode(toolModeForActive());
    buildStrip();
    makeStripPicture(volume);
}

void imageViewerPC::makeStripPicture(isImageSDK::isImageData* volume) {
    const std::string folder = seriesFolder;
    // Nothing is made when there is no folder or volume, or the strip already has a picture.
    if (folder.empty() || !volume || !stripPicture(folder).empty()) return;
    // The middle slice, index count / 2: with 7 slices, index 3.
    isImageSDK::isSliceInfo* middle = volume->sliceAt(volume->sliceCount() / 2);
    if (!middle) middle = volume->sliceAt(0);
    if (!middle || middle->filePath.empty()) return;
    const std::string source = middle->filePath, target = stripPictureFile(folder);
    auto ok = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = alive_;
    NSRunableThread::create(
        [source, target, ok](void*) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
            dcmSDK::dcmReader reader;
            // Written beside the target and renamed, so the strip never loads half a picture.
            const std::string partial = target + ".part";
            *ok = reader.setFile(source.c_str()) && reader.convertToPngFile(partial.c_str(), true);
            // On a failed conversion or rename, the partial file is removed and the result is
            // false.
            if (*ok) std::filesystem::rename(partial, target, ec);
            if (!*ok || ec) {
                *ok = false;
                std::filesystem::remove(partial, ec);
            }
        },
        nullptr, nullptr,
        [this, alive, ok]() {
            // The strip is rebuilt, to show the new picture, only when the screen still exists and
            // the picture was made.
            if (!alive.expired() && *ok) buildStrip();
        });
}

int32_t imageViewerPC::toolModeForActive() const {
    // Tool mode 0 is for no active view, a kind 0 view or a non-regular volume; 2 is for volume
    // rendering; 1 is for any other view kind over a regular volume.
    if (!viewer || !viewer->getActiveView()) return 0;
    const int32_t kind = viewer->getActiveKind();
    if (isImageSDK::isViewer::isVR(kind)) return 2;
    isImageSDK::isImageData* volume = manager ? manager->getVolume() : nullptr;
    if (kind == 0 || !volume || !volume->isVolume()) return 0;
    return 1;
}

void imageViewerPC::observeViewer() {
    auto* centre = NSNotificationCenter::getInstance();
    auto handler = [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) { onNotification(sender, id, d); };
    // The window editor request and the movie state are heard only from the current viewer.
    centre->addObserver(this, viewer, handler, kCmdOpenWindowEditor);
    centre->addObserver(this, viewer, handler, kNotifyMoviePlaying);
}

bool imageViewerPC::volumeComplete() {
    // The volume rendering and the multi-view layouts need every slice loaded.
    return reader_ && reader_->isComplete();
}

void imageViewerPC::showSeries(const std::string& folder) {
    // The series already shown, and any switch during a running export, are ignored.
    if (folder.empty() || folder == seriesFolder) return;
    if (export_) return;
    // A playing movie is stopped first; kCmdMovie toggles it.
    if (viewer && isMoviePlaying()) viewer->sendCommand(kCmdMovie, nullptr);
    setSeriesFolder(folder);
    if (viewer) {
        viewer->removeAllViews();
        viewer->setVisible(false);
    }
    if (quickToolBar) quickToolBar->setVisible(false);
    displayed_ = false;
    // The strip marks the new series as current before the load begins.
    markCurrentInStrip();
    startLoading();
}

// --- notifications -------------------------------------------------------------------

void imageViewerPC::onNotification(engine::Ref* sender, uint32_t id, NSNotificationData* d) {
    switch (id) {
        case kNotifySeriesReady:
            // Missing data counts as a failed load.
            seriesReady(d ? d->intValue : -1);
            return;
        case kCmdOpenWindowEditor: {
            // Only one editor at a time, and only when the active view reports a window.
            if (getChildByName("editWW") || !viewer) return;
            float w = 0, l = 0;
            if (!viewer->getActiveWindow(w, l)) return;
            openWindowEditor(this, w, l);
            return;
        }
        case kNotifyWindowTyped:
            // Only the editor opened over this screen sets its window; one opened over a
            // screen above it (the favourites) speaks to that screen.
            if (viewer && d && d->intValue2 == static_cast<int32_t>(getObjectId()))
                viewer->setWindowForActive(UIJson::getJsonFloat(d->text, "ww", 0), UIJson::getJsonFloat(d->text, "wl", 0));
            return;
        case kNotifyMoviePlaying:
            // intValue 1 or more means the movie is playing, which sets the play button's icon and
            // tag.
            setPlaying(d && d->intValue >= 1);
            return;
        case kCmdTagList:
            openTagListForActive();
            return;
        case kNotifyQuickInfo:
            if (quickToolBar && quickToolBar->isVisible()) {
                // The DICOM menu opens at the quick tool bar, 200 points left of its right edge
                // and 30 up.
                const Vec2 p = quickToolBar->convertToWorldSpace({quickToolBar->getContentSize().width - 200, 30});
                openMenuAt("dcmMenu", p);
            }
            return;
        case kCmdCaptureWhole:
        case kCmdCaptureImages:
        case kCmdCaptureView:
        case kNotifyQuickCapture:
            // The notification id itself tells capture() what to take; the quick capture falls to
            // the active view.
            capture(static_cast<int>(id));
            return;
        case kNotifyViewActivated:
            // The quick tool bar is made lazily at z 500, and only once a series is displayed.
            if (!d || !d->object || !displayed_) return;
            if (!quickToolBar) {
                quickToolBar = quickTool::create();
                if (!quickToolBar) return;
                addChild(quickToolBar, 500);
            }
            quickToolBar->setMaxArea(viewArea());
            if (auto* node = dynamic_cast<engine::Node*>(d->object)) quickToolBar->showFor(node);
            return;
        case kNotifyViewMoved:
            if (quickToolBar && d && d->object)
                if (auto* node = dynamic_cast<engine::Node*>(d->object)) quickToolBar->refresh(node);
            return;
        case kNotifyViewClosed:
            // intValue3 names the closed view, whose quick tools are hidden.
            if (quickToolBar && d) quickToolBar->hideFor(d->intValue3);
            return;
        case kNotifyImageCopied:
            if (d && d->pointer) {
                // The pointer is taken and cleared in the data: the copy is now this screen's, and
                // saveFavorite frees it.
                auto* slice = static_cast<isImageSDK::isSliceInfo*>(d->pointer);
                d->pointer = nullptr;
                saveFavorite(slice);
            }
            return;
        case kNotifyCaptureWritten:
        case kNotifyFavoriteImage:
            // Each written capture or favourite adds one to the badge.
            updateBadge(badgeCount_ + 1);
            return;
        // Once every slice has arrived, the one-image layout turns into the default multi-view
        // layout (viewMode, or 4), but only when the user has not picked a layout, the volume is
        // the regular cached one being shown and that layout is not already on.
        case kNotifyAllSlicesLoaded: {
            if (!reader_ || !manager || layoutChosen_ || !viewer) return;
            isImageSDK::isImageData* volume = reader_->getOutputImage();
            if (!reader_->hasPixelCache() || !volume || !volume->isVolume() || manager->getVolume() != volume) return;
            const int32_t mode = viewMode ? viewMode : 4;
            if (manager->getMode() == mode) return;
            manager->setLayout(mode);
            shownIndex_ = shownCount_ = -2;
            setToolMode(toolModeForActive());
            return;
        }
        case kNotifyToolMode: {
            // Only this screen's viewer tells the active view changed.
            if (!viewer || sender != static_cast<engine::Ref*>(viewer)) return;
            int32_t mode = 2;
            // A value of 1 or more gives tool mode 2; otherwise the active view decides, with 2
            // taken as 1. E.g. 0 while the active view still reports volume rendering gives 1.
            if (!d || d->intValue < 1) mode = toolModeForActive() == 2 ? 1 : toolModeForActive();
            setToolMode(mode);
            return;
        }
        default:
            return;
    }
}

// --- layout of the screen ------------------------------------------------------------

Rect imageViewerPC::viewArea() const {
    // The views get the area right of the tool panel (width 0 in full view) and above the slider
    // bar, never smaller than 1 by 1.
    const Size win = getContentSize();
    const float x = static_cast<float>(toolPanelWidth);
    return Rect(x, kSliderBar, std::max(1.0f, win.width - x), std::max(1.0f, win.height - kSliderBar));
}

void imageViewerPC::relayout(Size win) {
    // Remembered so frameTick re-lays the screen out only when the window size changes.
    laidOut_ = win;
    setContentSize(win);
    // In full view the panel is hidden and takes no width, so the views start at x 0.
    toolPanelWidth = fullView_ ? 0 : static_cast<int32_t>(kToolColumn + kStripColumn);
    panel_->setVisible(!fullView_);
    panel_->setContentSize({kToolColumn + kStripColumn, win.height});
    topBar_->setPosition(0, win.height - kTopBar);
    const float bx = kToolMargin + kToolButton / 2, by = kTopBar / 2;
    if (auto* back = topBar_->getChildByName("goBack")) back->setPosition(bx, by);
    favoriteButton_->setPosition(bx + kToolButton + kToolGap, by);
    toolboxButton_->setPosition(bx + 2 * (kToolButton + kToolGap), by);
    // The badge sits 6 points right of and above the favourite button's centre.
    badge_->setPosition(favoriteButton_->getPositionX() + 6, by + 6);
    toolScroll_->setPosition(0, 0);
    toolScroll_->setContentSize({kToolColumn, std::max(10.0f, win.height - kTopBar)});
    if (auto* title = panel_->getChildByName("stripTitle")) title->setPosition(kToolColumn + 8, win.height - kTopBar / 2);
    strip_->setPosition(kToolColumn, 0);
    strip_->setContentSize({kStripColumn, std::max(10.0f, win.height - kTopBar)});
    if (auto* sep = panel_->getChildByName("stripSeparator")) {
        sep->setPosition(kToolColumn, 0);
        sep->setContentSize({1, win.height});
    }
    const Rect area = viewArea();
    sliderBar_->setPosition(area.origin.x, 0);
    sliderBar_->setContentSize({area.size.width, kSliderBar});
    const float textWidth = 120;
    // The slider takes the area width less 120 for the text and 24 of margin, at least 40: e.g.
    // 1000 gives 856.
    slider_->setContentSize({std::max(40.0f, area.size.width - textWidth - 24), 16});
    slider_->setPosition(12, kSliderBar / 2);
    sliceText_->setPosition(area.size.width - textWidth, kSliderBar / 2);
    placeMessage();
    buildToolLayout();
    buildStrip();
    // The manager is told the new area only once it has a viewer.
    if (manager && manager->getViewer()) manager->setRect(area);
    if (quickToolBar) {
        quickToolBar->setMaxArea(area);
        // The quick tool bar is hidden, since the view it belonged to may have moved.
        quickToolBar->setVisible(false);
    }
}

void imageViewerPC::placeMessage() {
    const Rect area = viewArea();
    // At most 480 wide (16 of margin each side in narrower areas) and at least 56 high, or the
    // text height plus 28, centred in the view area.
    const float w = std::min(480.0f, area.size.width - 32);
    messageText_->setMaxLineWidth(w - 32);
    const float h = std::max(56.0f, messageText_->getContentSize().height + 28);
    message_->setContentSize({w, h});
    message_->setPosition(area.origin.x + (area.size.width - w) / 2, area.origin.y + (area.size.height - h) / 2);
    messageText_->setPosition(w / 2, h / 2);
}

void imageViewerPC::showMessageText(const std::string& text) {
    messageText_->setString(text);
    // Empty text hides the panel. Any text also hides the viewer; displayVolume and dropSeries
    // show it again.
    message_->setVisible(!text.empty());
    if (!text.empty() && viewer) viewer->setVisible(false);
    placeMessage();
}

void imageViewerPC::setToolMode(int32_t mode) {
    isImageSDK::isImageData* volume = manager ? manager->getVolume() : nullptr;
    const bool regular = displayed_ && volume && volume->isVolume();
    // The buttons are rebuilt only when the mode or the volume's regularity changed, or none exist
    // yet.
    if (mode == toolMode && regular == builtRegular_ && !toolButtons_.empty()) return;
    toolMode = mode;
    builtRegular_ = regular;
    buildToolLayout();
    shownIndex_ = shownCount_ = -2;
    refreshSlider();
}

void imageViewerPC::buildToolLayout() {
    engine::Layout* inner = toolScroll_->getInnerContainer();
    inner->removeAllChildren();
    toolButtons_.clear();
    isImageSDK::isImageData* volume = manager ? manager->getVolume() : nullptr;
    const bool regular = displayed_ && volume && volume->isVolume();
    // A negative tool mode builds the mode 0 groups.
    const std::vector<toolGroup> groups = toolGroups(toolMode < 0 ? 0 : toolMode, regular);
    const float viewHeight = toolScroll_->getContentSize().height;
    // The content is at least the visible height, so a short column starts at the top.
    const float height = std::max(viewHeight, toolLayoutHeight(groups));
    toolScroll_->setInnerContainerSize({kToolColumn, height});
    float y = height - kToolGap;
    for (const toolGroup& g : groups) {
        engine::Label* title = smallLabel(g.title, 11, theme::kTextSecondary);
        title->setName("group_" + g.name);
        y -= kGroupTitle;
        title->setPosition(kToolMargin, y + kGroupTitle / 2);
        toolScroll_->addChild(title, 1);
        for (size_t i = 0; i < g.buttons.size(); ++i) {
            const size_t col = i % kToolColumns;
            // Buttons fill rows of kToolColumns from the top; a new row starts at column 0 and the
            // gap comes only between rows. E.g. with 3 columns, 5 buttons make two rows.
            if (col == 0) y -= kToolButton + (i ? kToolGap : 0);
            NSButton* b = makeToolButton(g.buttons[i]);
            b->setPosition(kToolMargin + kToolButton / 2 + static_cast<float>(col) * (kToolButton + kToolGap),
                           y + kToolButton / 2);
            const std::string name = g.buttons[i].name;
            b->setClickCallback([this, name](NSButton* button) { toolClicked(name, button); });
            toolScroll_->addChild(b, 100);
            toolButtons_.push_back(b);
        }
        y -= kGroupGap;
    }
    toolScroll_->jumpToTop();
    // -1 makes refreshToolButtons highlight the new buttons, and setPlaying gives the new movie
    // button its icon and tag.
    shownTool_ = -1;
    setPlaying(playing_);
}

void imageViewerPC::buildStrip() {
    if (!strip_) return;
    strip_->getInnerContainer()->removeAllChildren();
    std::vector<viewerSeries> entries = study_;
    // Without a study list, the strip shows the current folder alone, named after its last path
    // part: "/data/ct/" has no file name, so its parent's name "ct" is used.
    if (entries.empty() && !seriesFolder.empty()) {
        viewerSeries only;
        only.folder = seriesFolder;
        std::filesystem::path p(seriesFolder);
        only.description = (p.has_filename() ? p.filename() : p.parent_path().filename()).string();
        isImageSDK::isImageData* volume = reader_ ? reader_->getOutputImage() : nullptr;
        only.imageCount = volume ? volume->sliceCount() : 0;
        entries.push_back(only);
    }
    const float viewHeight = strip_->getContentSize().height;
    // Entries are 132 high plus 8 of padding, and the content is never shorter than the view: e.g.
    // 5 series give 668.
    const float height = std::max(viewHeight, kStripEntry * static_cast<float>(entries.size()) + 8);
    strip_->setInnerContainerSize({kStripColumn, height});
    const float w = kStripColumn - 12;
    for (size_t i = 0; i < entries.size(); ++i) {
        const viewerSeries& s = entries[i];
        NSButton* cell = NSButton::create("", "", w);
        cell->setContentSize({w, kStripEntry - 8});
        cell->setName("series" + std::to_string(i));
        cell->setTooltip(s.description + " (" + tr("iv.dragTip", "drag onto a view to show it there") + ")");
        // Cells run top-down: entry i is centred 4 + 132·i + 62 below the top.
        cell->setPosition(6 + w / 2, height - 4 - kStripEntry * static_cast<float>(i) - (kStripEntry - 8) / 2);
        // The user data is the entry's index in the strip.
        cell->setUserData(reinterpret_cast<void*>(i));
        const float thumb = w - 16;
        engine::ImageView* picture = engine::ImageView::create();
        picture->setName("seriesThumb");
        picture->setAnchorPoint({0.5f, 0.5f});
        picture->setPosition(w / 2, kStripEntry - 8 - 6 - 72 / 2);
        picture->setTouchEnabled(false);
        cell->addChild(picture, 2);
        const std::string thumbFile = stripPicture(s.folder);
        // The picture is fitted into the thumbnail width by 72; with none, an image icon stands
        // in.
        if (!thumbFile.empty()) loadImageFit(picture, thumbFile, {thumb, 72});
        else {
            engine::Label* icon = engine::Label::create(
                engine::utf32ToUtf8(std::u32string(1, toolIconCodepoint("image"))), iconFontFile(), 40);
            icon->setTextColor(theme::rgba(theme::kTextSecondary));
            icon->setAnchorPoint({0.5f, 0.5f});
            icon->setPosition(w / 2, kStripEntry - 8 - 6 - 72 / 2);
            cell->addChild(icon, 2);
        }
        engine::Label* label = smallLabel("", 11, theme::kText);
        label->setName("seriesLabel");
        // A series number that is empty or "-" is left out; otherwise it precedes the description.
        const std::string text = (s.number.empty() || s.number == "-" ? std::string() : s.number + "  ") + s.description;
        setFittedText(label, text, w - 8);
        label->setPosition(4, 26);
        cell->addChild(label, 2);
        // The singular text is used only for exactly one image.
        const std::string counted = s.imageCount == 1 ? tr("iv.image", "%d image") : tr("iv.images", "%d images");
        engine::Label* count = smallLabel(formatText(counted.c_str(), s.imageCount), 11, theme::kTextSecondary);
        count->setName("seriesCount");
        count->setPosition(4, 10);
        cell->addChild(count, 2);
        const std::string folder = s.folder;
        cell->setClickCallback([this, folder](NSButton*) {
            NSFocusManager::getInstance()->setFocus(nullptr);
            // A release that ended a drag (stripMouse) does not also switch the series.
            if (!stripDragged_) showSeries(folder);
        });
        strip_->addChild(cell, 1);
    }
    // Folders in the order of the "series<i>" cells, for markCurrentInStrip and stripMouse.
    stripFolders_.clear();
    for (const viewerSeries& s : entries) stripFolders_.push_back(s.folder);
    markCurrentInStrip();
}

void imageViewerPC::markCurrentInStrip() {
    if (!strip_) return;
    for (size_t i = 0; i < stripFolders_.size(); ++i) {
        auto* cell = dynamic_cast<NSButton*>(strip_->getInnerContainer()->getChildByName("series" + std::to_string(i)));
        if (!cell) continue;
        const bool current = stripFolders_[i] == seriesFolder;
        cell->setPrimary(current);
        // The grey of the image count is unreadable on the accent of the current series.
        if (auto* count = dynamic_cast<engine::Label*>(cell->getChildByName("seriesCount")))
            count->setTextColor(theme::rgba(current ? theme::kText : theme::kTextSecondary));
    }
}

// --- the frame tick, slider and tool buttons ----------------------------------------

void imageViewerPC::frameTick(float) {
    const Size win = engine::Director::getInstance()->getWinSize();
    // The size is checked on every tick, so a resized window is laid out again.
    if (win.width != laidOut_.width || win.height != laidOut_.height) relayout(win);
    const int32_t frame = static_cast<int32_t>(engine::Director::getInstance()->getTotalFrames());
    // A second tick within the same rendered frame does nothing.
    if (frame == lastFrame) return;
    lastFrame = frame;
    // Many slider moves in one frame leave only the last slice, applied once here: a browser steps
    // its frames, otherwise the viewer goes to the slice.
    if (viewer && pendingSlice >= 0) {
        KeyViewProperty* r = viewer->getActiveView();
        isViewerBrowser* b = r ? r->getBrowser() : nullptr;
        if (!b || !b->showFrame(pendingSlice)) viewer->sendInt(kCmdGoToSlice, pendingSlice);
        pendingSlice = -1;
    }
    if (viewer && pendingRotation != 0) {
        // The summed turn goes only to a volume rendering view and is dropped otherwise.
        if (isImageSDK::isViewer::isVR(viewer->getActiveKind())) viewer->sendFloat(kCmdTurn, pendingRotation);
        pendingRotation = 0;
    }
    if (export_) exportStep();
    refreshSlider();
    refreshToolButtons();
}

void imageViewerPC::sliderChanged(int event) {
    const float position = static_cast<float>(slider_->getPercent()) / kSliderSteps;
    const auto type = static_cast<engine::Slider::EventType>(event);
    // In turn mode the slider works as a dial that springs back: a press records the start, each
    // move adds the turn since the last recorded position once it exceeds 0.001, and the release
    // sets it back to the middle (500).
    if (toolMode == 2) {
        if (type == engine::Slider::EventType::SlideBallDown) {
            sliderHeld_ = true;
            sliderStart = sliderLast = position;
        } else if (type == engine::Slider::EventType::PercentChanged) {
            const float angle = rotationForSlider(sliderLast, position);
            if (std::fabs(angle) > 0.001f) {
                pendingRotation += angle;
                sliderLast = position;
            }
        } else {
            sliderHeld_ = false;
            slider_->setPercent(kSliderSteps / 2);
        }
        return;
    }
    // The held flag stops refreshSlider from moving the slider under the pointer.
    if (type == engine::Slider::EventType::SlideBallDown) sliderHeld_ = true;
    if (type == engine::Slider::EventType::SlideBallUp) sliderHeld_ = false;
    if (type != engine::Slider::EventType::PercentChanged || !viewer) return;
    int32_t index = 0, count = 0;
    if (!sliderPosition(index, count) || count < 1) return;
    const int32_t s = sliceForSlider(position, count);
    // Only a different slice is queued; frameTick applies it.
    if (s != index) pendingSlice = s;
    // The text follows at once, 1-based: the last of 10 reads "10 / 10".
    sliceText_->setString(formatText("%d / %d", s + 1, count));
}

void imageViewerPC::refreshSlider() {
    // While the slider is held, the user's position is left alone.
    if (!slider_ || sliderHeld_) return;
    if (toolMode == 2) {
        // The turn mode sets the middle and "Turn" once, marked by -3.
        if (shownCount_ != -3) {
            slider_->setPercent(kSliderSteps / 2);
            sliceText_->setString(tr("iv.turn", "Turn"));
            shownCount_ = -3;
        }
        return;
    }
    int32_t index = 0, count = 0;
    if (!sliderPosition(index, count) || count < 1) {
        // With no slices the slider is cleared once, marked by -1.
        if (shownCount_ != -1) {
            sliceText_->setString("");
            slider_->setPercent(0);
            shownCount_ = -1;
        }
        return;
    }
    // Unchanged index and count leave the slider as it is.
    if (index == shownIndex_ && count == shownCount_) return;
    shownIndex_ = index;
    shownCount_ = count;
    slider_->setPercent(static_cast<int>(std::lround(sliderForSlice(index, count) * kSliderSteps)));
    sliceText_->setString(formatText("%d / %d", index + 1, count));
}

bool imageViewerPC::sliderPosition(int32_t& index, int32_t& count) const {
    if (!viewer) return false;
    KeyViewProperty* r = viewer->getActiveView();
    isViewerBrowser* b = r ? r->getBrowser() : nullptr;
    // A browser's frame position (frames of a multi-frame image) is preferred to the viewer's
    // active slice.
    return (b && b->getFramePosition(index, count)) || viewer->getActiveSlice(index, count);
}

isViewerImage* imageViewerPC::activeTile() const {
    if (!viewer) return nullptr;
    KeyViewProperty* r = viewer->getActiveView();
    isViewerBrowser* b = r ? r->getBrowser() : nullptr;
    if (!b) return nullptr;
    // Falls back to the first tile when none is active.
    return b->getActiveTile() ? b->getActiveTile() : b->getFirstTile();
}

void imageViewerPC::refreshToolButtons() {
    isViewerImage* tile = activeTile();
    const int32_t mode = tile && tile->getInteractor() ? tile->getInteractor()->getMode() : -1;
    // Highlights are updated only when the interactor mode changes; -1 stands for no tile or
    // interactor.
    if (mode == shownTool_) return;
    shownTool_ = mode;
    const std::string current = toolButtonForMode(mode);
    // Only the mode buttons are highlighted: the one for the current mode becomes primary.
    for (NSButton* b : toolButtons_)
        if (isToolModeButton(b->getName())) b->setPrimary(b->getName() == current);
}

bool imageViewerPC::isMoviePlaying() const {
    return playing_;
}

void imageViewerPC::setPlaying(bool on) {
    playing_ = on;
    for (NSButton* b : toolButtons_) {
        if (b->getName() != "btnCmdPlay") continue;
        // The tag records the state and setToolButtonIcon shows it; the button may not exist in
        // every tool mode.
        b->setTag(on ? kMoviePlaying : kMovieStopped);
        setToolButtonIcon(b, on ? "pause" : "play_arrow");
        b->setTooltip(on ? tr("iv.pause", "Stop the movie (Space)") : tr("iv.play", "Play the movie (Space)"));
    }
}

// --- tool buttons and menus ------------------------------------------------------------

bool imageViewerPC::closeMenus() {
    // True when any menu was open, so a click that only closes a menu does nothing else.
    bool closed = false;
    for (const char* name : kMenus) {
        auto* menu = dynamic_cast<NSMenu*>(popups_->getChildByName(name));
        if (menu && menu->isShown()) {
            menu->hide();
            closed = true;
        }
    }
    return closed;
}

bool imageViewerPC::touchOutsidePopups(Vec2 p) {
    bool open = false;
    for (const char* name : kMenus) {
        auto* menu = dynamic_cast<NSMenu*>(popups_->getChildByName(name));
        if (!menu || !menu->isShown()) continue;
        // A touch inside an open menu passes on to it.
        if (nodeContains(menu, p)) return false;
        open = true;
    }
    auto* disk = dynamic_cast<toolDisk*>(getChildByName("toolDisk"));
    if (disk && disk->isVisible()) {
        // A touch in the tool disk's detail passes on; one elsewhere closes the disk.
        if (nodeContains(disk->getChildByName("toolDiskDetail"), p)) return false;
        disk->close();
        open = true;
    }
    // With nothing open the touch is not claimed and goes on to the views.
    if (!open) return false;
    closeMenus();
    return true;  // claimed: the touch only closed what was open
}

void imageViewerPC::toolClicked(const std::string& name, NSButton* button) {
    // A clicked tool button leaves the keyboard to the screen (Space is the movie, not the
    // button again).
    NSFocusManager::getInstance()->setFocus(nullptr);
    // A click that closed a menu does nothing more.
    if (closeMenus()) return;
    if (name == "goBack") return goBack();
    if (name == "btnCmdFavorite") return openFavorites();
    // Back and favourites work without a series; the rest need a displayed viewer.
    if (!viewer || !displayed_) return;
    const bool playing = isMoviePlaying();
    const toolCommand* c = findToolCommand(name);
    if (c) {
        // Some commands are refused while the movie plays.
        if (c->blockedWhilePlaying && playing) return;
        if (name.rfind("btnCmdOri", 0) == 0) {
            static const std::string order = "SIAPRL";
            // The last letter's place in "SIAPRL", plus one, is the preset: "btnCmdOriA" sends 3.
            viewer->sendInt(kCmdOrientationPreset, static_cast<int32_t>(order.find(name.back())) + 1);
            return;
        }
        if (name == "btnViewVR") {
            // Volume rendering waits until every slice is loaded.
            if (!volumeComplete()) {
                NSUI::showMessage(tr("imageDataLoading", "The series is still loading."), 1.5f);
                return;
            }
            viewer->sendCommand(kCmdVolumeRendering, nullptr);
            return;
        }
        if (c->command) {
            viewer->sendCommand(c->command, nullptr);
            // Commands from kCmdAxial to kCmdMaximumIntensity reset the shown tool so its
            // highlight is redone.
            if (c->command >= kCmdAxial && c->command <= kCmdMaximumIntensity) shownTool_ = -1;
            return;
        }
    }
    if (name == "btnCmdToolbox") {
        // The tool disk opens on its window page.
        toolDisk* disk = getToolDisk(this, viewer, presets);
        disk->showPage(toolDisk::Window);
        disk->show();
    } else if (name == "btnCmdWL" || name == "btnCmdClut" || name == "btnCmdWLOpaticy" || name == "btnCmdExport") {
        const char* menu = name == "btnCmdWL" ? "windowLevelMenu"
                           : name == "btnCmdClut" ? "clutMenu"
                           : name == "btnCmdWLOpaticy" ? "opacityMenu" : "exportMenu";
        openMenu(menu, button);
    } else if (name == "btnCmdInfo") {
        openMenu("dcmMenu", button);
    } else if (name == "btnCmdCapture") {
        // Capture and favourites are ignored while the movie plays.
        if (!playing) openMenu("captureMenu", button);
    } else if (name == "btnAddFavorite") {
        if (!playing) copyFavorite();
    } else if (name == "btnCmdFullView") {
        setFullView(!fullView_);
    } else if (name.rfind("btnLayout", 0) == 0) {
        const int32_t mode = layoutModeForButton(name);
        isImageSDK::isImageData* volume = manager->getVolume();
        // Layouts other than 1 need a regular, fully loaded volume.
        if (mode <= 0 || !volume) return;
        if (mode != 1 && !volume->isVolume()) return;
        if (mode != 1 && !volumeComplete()) {
            NSUI::showMessage(tr("imageDataLoading", "The series is still loading."), 1.5f);
            return;
        }
        if (playing) viewer->sendCommand(kCmdMovie, nullptr);
        // The movie stops, and the user's choice keeps kNotifyAllSlicesLoaded from changing the
        // layout.
        layoutChosen_ = true;
        manager->setLayout(mode);
        shownIndex_ = shownCount_ = -2;
        setToolMode(toolModeForActive());
    }
}

NSMenu* imageViewerPC::menuNamed(const std::string& name, bool make) {
    auto* menu = dynamic_cast<NSMenu*>(popups_->getChildByName(name));
    // Menus are built on first use and kept as named children of popups_; with make false this is
    // only a lookup.
    if (menu || !make) return menu;
    std::vector<menuObject> items;
    auto add = [&items](const std::string& text, const std::string& icon, const std::string& payload, int id,
                        engine::Ref* target) {
        menuObject m;
        m.text = text;
        m.icon = icon;
        m.payload = payload;
        m.commandId = id;
        m.target = target;
        items.push_back(m);
    };
    float rowHeight = 36;
    if (name == "windowLevelMenu") {
        add(tr("tool_ww_Input", "Type a window…"), "", "", kCmdOpenWindowEditor, viewer);
        add(tr("tool_ww_ByMouse", "Window by mouse (W)"), "", "", kCmdModeWindow, viewer);
        add(tr("tool_ww_Default", "Default window"), "", "", kCmdDefaultWindow, viewer);
        for (size_t i = 0; i < presets.size(); ++i) {
            const isImageSDK::isWindowPreset& p = presets[i];
            // The first nine presets show the number key (1 to 9) that onKey maps to them.
            std::string text = i < 9 ? formatText("%s  (%d)", p.name.c_str(), static_cast<int>(i + 1)) : p.name;
            add(text, "", presetJson(p.width, p.level), kCmdSetWindow, viewer);
        }
    } else if (name == "clutMenu") {
        add(tr("clut_noClut", "Grey"), "imgs/noClut.png", isImageSDK::kClutNone, kCmdColorTable, viewer);
        add(tr("clut_bwInverse", "Inverted grey"), "imgs/bwInverse.png", isImageSDK::kClutBwInverse, kCmdColorTable,
            viewer);
        add(tr("clut_hotMetal", "Hot metal"), "imgs/hotMetal.png", isImageSDK::kClutHotMetal, kCmdColorTable, viewer);
        add(tr("clut_geColor", "GE colour"), "imgs/geColor.png", isImageSDK::kClutGEColor, kCmdColorTable, viewer);
        add(tr("clut_perfusion", "Perfusion"), "imgs/perfusion.png", isImageSDK::kClutPerfusion, kCmdColorTable,
            viewer);
    } else if (name == "opacityMenu") {
        add(tr("tool_ww_Linear", "Linear"), "", "", kCmdCurveLinear, viewer);
        add(tr("tool_ww_Log10", "Logarithmic"), "", "", kCmdCurveLog, viewer);
        add(tr("tool_ww_Log10Inverse", "Inverse logarithmic"), "", "", kCmdCurveLogInverse, viewer);
    } else if (name == "dcmMenu") {
        add(tr("iv.hidePrivate", "Hide patient details"), "", "", kCmdHidePatientInfo, nullptr);
        add(tr("iv.showFull", "Show all details"), "", "", kCmdShowPatientInfo, nullptr);
        add(tr("iv.tags", "DICOM tags"), "", "", kCmdTagList, this);
    } else if (name == "captureMenu") {
        add(tr("iv.captureWhole", "Whole screen"), "", "", kCmdCaptureWhole, this);
        add(tr("iv.captureImages", "All images"), "", "", kCmdCaptureImages, this);
        add(tr("iv.captureView", "Current view"), "", "", kCmdCaptureView, this);
    } else if (name == "exportMenu") {
        add(tr("iv.exportPng", "Save the view as PNG"), "", "png", 0, nullptr);
        add(tr("iv.exportJpeg", "Save the view as JPEG"), "", "jpg", 0, nullptr);
        add(tr("iv.exportSeries", "Save the series as PNG images"), "", "series", 0, nullptr);
    } else {
        // An unknown name gives no menu.
        return nullptr;
    }
    // The items are chained through next in order.
    for (size_t i = 0; i + 1 < items.size(); ++i) items[i].next = &items[i + 1];
    menu = NSMenu::create();
    menu->setName(name);
    menu->rowHeight = rowHeight;
    menu->fontSize = theme::kFontList;
    menu->setItems(items.empty() ? nullptr : &items[0]);
    // A colour table chosen here is also given to the 2D tiles.
    if (name == "clutMenu")
        menu->setSelectCallback([this](NSMenu*, const menuObject& item) { paletteFor2DViews(item.payload); });
    if (name == "exportMenu")
        menu->setSelectCallback([this](NSMenu*, const menuObject& item) {
            if (item.payload == "series") exportSeries();
            else exportPicture(item.payload);
        });
    popups_->addChild(menu, 1);
    return menu;
}

void imageViewerPC::paletteFor2DViews(const std::string& table) {
    // The image tiles do not take kCmdColorTable themselves (the volume rendering does):
    // the screen gives the table to every tile of the 2D views of the active view's
    // image.
    if (!viewer || !viewer->getActiveView()) return;
    // 256 entries of RGB, 768 bytes; an unknown table leaves the tiles as they are.
    uint8_t rgb[768];
    if (!isImageSDK::loadColorTable(table, rgb)) return;
    isImageSDK::isImageData* volume = viewer->getActiveView()->getVolume();
    for (KeyViewProperty* r : viewer->allViews()) {
        isViewerBrowser* b = r->getBrowser();
        // Only browsers showing the same volume as the active view get the table.
        if (!b || r->getVolume() != volume) continue;
        for (isViewerImage* t : b->getTiles())
            if (t->getImageActor()) t->getImageActor()->setPaletteRGB(rgb);
    }
}

void imageViewerPC::openMenu(const std::string& name, NSButton* button) {
    // The menu opens just right of the tool column; without a button it starts at y 0.
    Vec2 p{kToolColumn + 4, 0};
    if (button) p.y = button->convertToWorldSpace({0, button->getContentSize().height}).y;
    NSMenu* menu = menuNamed(name, true);
    if (!menu) return;
    // The menu opens beside the button, its top at the button's top (kept on screen).
    p.y -= menu->getContentSize().height;
    openMenuAt(name, p);
}

void imageViewerPC::openMenuAt(const std::string& name, Vec2 p) {
    NSMenu* menu = menuNamed(name, true);
    if (!menu) return;
    // Only one menu is open at a time, and none below the window's bottom.
    closeMenus();
    p.y = std::max(p.y, 0.0f);
    menu->showAt(p);
}

// --- badge, messages, captures and favourites ---------------------------------------

void imageViewerPC::updateBadge(int count) {
    badgeCount_ = count;
    // Hidden at zero, and while the favourite button is hidden; counts above 99 read "99+".
    badge_->setVisible(count >= 1 && favoriteButton_->isVisible());
    badgeText_->setString(count > 99 ? "99+" : std::to_string(count));
    // At least 18 wide, else the text width plus 8, with the text centred.
    const float w = std::max(18.0f, badgeText_->getTextWidth() + 8);
    badge_->setContentSize({w, 16});
    badgeText_->setPosition(w / 2, 8);
}

void imageViewerPC::capture(int what) {
    engine::AudioEngine::getInstance()->playEffect("res/dingdong.wav");
    Rect r;
    // The whole window is taken when asked or when there is no viewer.
    if (what == kCmdCaptureWhole || !viewer) {
        captureWholeWindow();
        return;
    }
    if (what == kCmdCaptureImages) r = viewArea();
    else if (!viewer->getActiveRect(r)) {
        captureWholeWindow();
        return;
    }
    captureScreenArea(r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void imageViewerPC::copyFavorite() {
    if (!viewer || !displayed_) return;
    // The view copies what it shows and hands the copy back with kNotifyImageCopied,
    // which saves it.
    isViewerImage* tile = activeTile();
    isImageSDK::isActorImage* actor = tile ? tile->getImageActor() : nullptr;
    if (!actor || !actor->getCurrentSlice()) {
        NSUI::showMessage(tr("iv.noFavorite", "This view has no image to keep."), 2);
        return;
    }
    // The copy comes back asynchronously through kNotifyImageCopied.
    NSNotificationCenter::getInstance()->postValue(kCmdCopyImage, static_cast<int32_t>(tile->getObjectId()), false);
}

void imageViewerPC::saveFavorite(isImageSDK::isSliceInfo* slice) {
    engine::AudioEngine::getInstance()->playEffect("res/dingdong.wav");
    auto path = std::make_shared<std::string>();
    auto reason = std::make_shared<std::string>();
    auto ok = std::make_shared<bool>(false);
    const std::string folder = favoriteFolder();
    NSRunableThread::create(
        [slice, folder, path, reason, ok](void*) {
            *ok = writeFavoriteImage(*slice, folder, *path, *reason);
            if (*ok) {
                auto* d = NSNotificationData::create();
                d->text = *path;
                // The notification carries the written path and the pixel aspect spacingX /
                // spacingY, 1 when spacingY is zero.
                d->floatValue = slice->spacingY != 0 ? slice->spacingX / slice->spacingY : 1.0f;
                NSNotificationCenter::getInstance()->post(nullptr, kNotifyFavoriteImage, d, nullptr, false);
                d->release();
            }
            // The copy is freed on the worker whether or not it was written.
            delete slice;
        },
        nullptr, nullptr,
        [ok, reason]() {
            // Only a failure is reported, on the main thread, with the writer's reason.
            if (!*ok) NSUI::showMessage(*reason, 5);
        });
}

void imageViewerPC::openTagListForActive() {
    if (!viewer) return;
    const std::string file = viewer->getActiveFilePath();
    // File paths shorter than 3 characters are ignored.
    if (file.size() >= 3) openTagList(file);
}

// --- export --------------------------------------------------------------------------

namespace {

std::string exportFolder() {
    return engine::FileUtils::getInstance()->getWritablePath() + "export/";
}

// The rectangle (design units) of the current frame as a picture, rows top-down.
engine::Image* grabArea(const Rect& r) {
    engine::Director* director = engine::Director::getInstance();
    // The captured frame is autoreleased, and the RefPtr holds it while the rows are copied.
    engine::RefPtr<engine::Image> frame(director->captureFrame());  // autoreleased
    if (!frame) return nullptr;
    // Design units become pixels by the pixel scale.
    const float scale = director->getPixelScale();
    const int fw = frame->getWidth(), fh = frame->getHeight(), ch = frame->getChannels();
    int x0 = static_cast<int>(std::lround(r.origin.x * scale));
    int w = static_cast<int>(std::lround(r.size.width * scale));
    int h = static_cast<int>(std::lround(r.size.height * scale));
    // Rows are top-down: the rectangle's top is fh - (y + h).
    int y0 = fh - static_cast<int>(std::lround(r.origin.y * scale)) - h;
    // The box is clamped into the frame; nothing left gives null.
    x0 = std::clamp(x0, 0, fw);
    y0 = std::clamp(y0, 0, fh);
    w = std::clamp(w, 0, fw - x0);
    h = std::clamp(h, 0, fh - y0);
    if (w <= 0 || h <= 0) return nullptr;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(ch));
    for (int y = 0; y < h; ++y)
        std::copy_n(frame->getData().data() + (static_cast<size_t>(y0 + y) * fw + x0) * ch, static_cast<size_t>(w) * ch,
                    pixels.data() + static_cast<size_t>(y) * w * ch);
    // The returned image carries the reference from new, which callers adopt with RefPtr(…, true).
    auto* out = new engine::Image();
    if (!out->initWithRaw(pixels.data(), w, h, ch)) {
        out->release();
        return nullptr;
    }
    return out;
}

}  // namespace

void imageViewerPC::exportPicture(const std::string& ext) {
    if (!viewer) return;
    Rect r;
    // Without an active view rectangle the whole view area is saved.
    if (!viewer->getActiveRect(r)) r = viewArea();
    const std::string folder = exportFolder();
    const std::string file = reserveMediaFile(folder, ext);
    engine::RefPtr<engine::Image> picture(grabArea(r), true);
    // A reserved name whose picture was not written is removed again.
    if (file.empty() || !picture || !picture->saveToFile(file)) {
        std::error_code ec;
        if (!file.empty()) std::filesystem::remove(file, ec);
        NSUI::showMessage(tr("iv.exportFailed", "The picture could not be saved in ") + folder, 5);
        return;
    }
    NSUI::showMessage(tr("iv.exported", "Saved ") + file, 5);
}

void imageViewerPC::exportSeries() {
    if (!viewer || export_) return;
    int32_t index = 0, count = 0;
    // A view of one multi-frame image saves its frames, as its slider steps them.
    if (!sliderPosition(index, count) || count < 1) {
        NSUI::showMessage(tr("iv.exportNoSlices", "The active view has no slices to save."), 3);
        return;
    }
    if (!volumeComplete()) {
        NSUI::showMessage(tr("imageDataLoading", "The series is still loading."), 1.5f);
        return;
    }
    const std::string stamp = reserveMediaFile(exportFolder(), "txt");
    if (stamp.empty()) {
        NSUI::showMessage(tr("iv.exportFailed", "The picture could not be saved in ") + exportFolder(), 5);
        return;
    }
    // The reserved name gives the sequence its folder: export/<seconds>[-n]/slice0001.png ...
    std::error_code ec;
    std::filesystem::remove(stamp, ec);
    // The reserved "<name>.txt" is removed and the name minus ".txt" becomes the folder.
    std::string folder = stamp.substr(0, stamp.size() - 4) + "/";
    std::filesystem::create_directories(folder, ec);
    export_ = std::make_unique<exportJob>();
    export_->folder = folder;
    // The slice shown now is restored at the end or on failure.
    export_->count = count;
    export_->restore = index;
    // The movie stops so it does not move the slices; frameTick then calls exportStep.
    if (isMoviePlaying()) viewer->sendCommand(kCmdMovie, nullptr);
    NSUI::showMessage(tr("iv.exporting", "Saving the series…"), 2);
}

void imageViewerPC::exportStep() {
    exportJob& job = *export_;
    if (!viewer) {
        export_.reset();
        return;
    }
    KeyViewProperty* active = viewer->getActiveView();
    isViewerBrowser* browser = active ? active->getBrowser() : nullptr;
    // Slices, or the frames of a view of one multi-frame image.
    auto show = [&](int32_t at) {
        // A browser steps frames; otherwise the viewer goes to the slice.
        if (!browser || !browser->showFrame(at)) viewer->sendInt(kCmdGoToSlice, at);
    };
    // One slice a frame: choose it, draw it and keep the view's picture.
    show(job.next);
    Rect r;
    if (!viewer->getActiveRect(r)) r = viewArea();
    engine::RefPtr<engine::Image> picture(grabArea(r), true);
    // Files are numbered from 1 with four digits: slice 0 is "slice0001.png".
    const std::string file = job.folder + formatText("slice%04d.png", job.next + 1);
    if (!picture || !picture->saveToFile(file)) {
        NSUI::showMessage(tr("iv.exportFailed", "The picture could not be saved in ") + job.folder, 5);
        show(job.restore);
        // A failed write restores the position and ends the export, keeping what was saved.
        export_.reset();
        return;
    }
    ++job.written;
    // More slices go on the next tick; after the last the position is restored and the count
    // reported.
    if (++job.next < job.count) return;
    show(job.restore);
    NSUI::showMessage(formatText(tr("iv.exportedSeries", "Saved %d pictures in %s").c_str(), job.written,
                                 job.folder.c_str()),
                      5);
    export_.reset();
}

// --- keys ----------------------------------------------------------------------------

void imageViewerPC::setFullView(bool on) {
    // The same state does nothing; relayout drops the panel width in full view.
    if (fullView_ == on) return;
    fullView_ = on;
    closeMenus();
    // The views alone on the whole display; the next frame lays the screen out at the new size.
    if (engine::GLView* view = engine::Director::getInstance()->getOpenGLView()) view->setFullScreen(on);
    relayout(engine::Director::getInstance()->getWinSize());
}

void imageViewerPC::choosePreset(size_t index) {
    // Presets out of range are ignored; keys 1 to 9 give indices 0 to 8.
    if (!viewer || index >= presets.size()) return;
    engine::RefPtr<NSNotificationData> d(NSNotificationData::create(), true);
    d->text = presetJson(presets[index].width, presets[index].level);
    viewer->sendCommand(kCmdSetWindow, d.get());
}

bool imageViewerPC::onKey(int key, bool ctrl) {
    // Keys with Ctrl are never handled here.
    if (ctrl) return false;
    if (key == engine::kKeyEscape) {
        // Escape goes to the first of: open menus, the tool disk, full view, a running export (the
        // position restored), a tool other than window/level, and finally back to the lists.
        if (closeMenus()) return true;
        // An open tool disk goes first; the screen stays.
        auto* disk = dynamic_cast<toolDisk*>(getChildByName("toolDisk"));
        if (disk && disk->isVisible()) {
            disk->close();
            return true;
        }
        if (fullView_) {
            setFullView(false);
            return true;
        }
        if (export_) {
            viewer->sendInt(kCmdGoToSlice, export_->restore);
            export_.reset();
            return true;
        }
        isViewerImage* tile = activeTile();
        const int32_t mode = tile && tile->getInteractor() ? tile->getInteractor()->getMode() : -1;
        if (displayed_ && mode >= 0 && mode != isImageSDK::isInteractorImage::kWindowLevel) {
            // First Esc: back to window/level (a measurement being drawn ends with it).
            viewer->sendCommand(kCmdModeWindow, nullptr);
            return true;
        }
        goBack();
        return true;
    }
    // kKeyF1 + 10 is F11; it works without a series.
    if (key == engine::kKeyF1 + 10) {  // F11
        setFullView(!fullView_);
        return true;
    }
    // Space and the number keys need a displayed series.
    if (!displayed_ || !viewer) return false;
    if (key == ' ') {
        viewer->sendCommand(kCmdMovie, nullptr);
        return true;
    }
    if (key >= '1' && key <= '9') {
        choosePreset(static_cast<size_t>(key - '1'));
        return true;
    }
    return false;
}

void imageViewerPC::goBack() {
    setFullView(false);
    closeMenus();
    // Opened from the command line or the desktop, the lists do not exist yet.
    if (!listScene()) {
        if (engine::Scene* lists = patientList::createScene()) engine::Director::getInstance()->replaceScene(lists);
        return;
    }
    backToList();
}

// --- series strip: drag a series onto a view ----------------------------------------

void imageViewerPC::stripMouse(int phase, engine::EventMouse* e) {
    // A press starts a possible drag only with the left button, outside full view and inside the
    // strip, and notes the series under it.
    if (phase == 0) {
        dragFolder_.clear();
        stripDragged_ = false;
        if (e->button != engine::EventMouse::kLeft || fullView_ || !nodeContains(strip_, e->location)) return;
        for (size_t i = 0; i < stripFolders_.size(); ++i) {
            engine::Node* cell = strip_->getInnerContainer()->getChildByName("series" + std::to_string(i));
            if (nodeContains(cell, e->location)) dragFolder_ = stripFolders_[i];
        }
        dragStart_ = e->location;
        return;
    }
    if (dragFolder_.empty()) return;
    if (phase == 1) {
        // A drag begins only once the pointer is right of the panel and has moved over 24 points
        // sideways; then a ghost label follows it.
        if (!stripDragged_ && e->location.x > kToolColumn + kStripColumn + 4 &&
            std::fabs(e->location.x - dragStart_.x) > 24) {
            stripDragged_ = true;
            auto* ghost = makePanel(theme::kAccent, 72, 24);
            ghost->setName("seriesDragGhost");
            engine::Label* l = smallLabel(tr("iv.dropHere", "Drop on a view"), 11, theme::kText);
            l->setPosition(6, 12);
            ghost->addChild(l, 1);
            ghost->setContentSize({l->getTextWidth() + 12, 24});
            popups_->addChild(ghost, 2);
        }
        // The ghost sits 8 right and 28 below the pointer.
        if (auto* ghost = popups_->getChildByName("seriesDragGhost")) ghost->setPosition(e->location.x + 8, e->location.y - 28);
        return;
    }
    popups_->removeChildByName("seriesDragGhost");
    const std::string folder = dragFolder_;
    dragFolder_.clear();
    // A drag released over the viewer puts the series into the view under the pointer.
    if (stripDragged_ && nodeContains(viewer, e->location)) dropSeries(folder, e->location);
    // Let the click that may follow this release pass untouched on the next press.
    scheduleOnce([this](float) { stripDragged_ = false; }, 0, "_stripDragEnd");
}

void imageViewerPC::dropSeries(const std::string& folder, Vec2 where) {
    if (!viewer) return;
    KeyViewProperty* record = viewer->viewAt(where);
    if (!record) return;
    // Dropping the shown series only gives the view the current volume, if it shows another.
    if (folder == seriesFolder) {
        isImageSDK::isImageData* volume = manager->getVolume();
        if (volume && record->getVolume() != volume) viewer->setVolumeForView(record, volume);
        return;
    }
    showMessageText("");
    if (viewer) viewer->setVisible(true);
    NSUI::showMessage(tr("iv.loading", "Loading the series…"), 1.5f);
    auto result = std::make_shared<isImageSDK::isBinReader*>(nullptr);
    std::weak_ptr<bool> alive = alive_;
    // Loaded like startLoading, but without a generation: each drop keeps its own result.
    NSRunableThread::create(
        [folder, result](void*) {
            isImageSDK::isBinReader* reader = isImageSDK::openSeries(folder);
            if (!reader) return;
            reader->name = folder;
            // The output exists before the update, so the update fills it.
            if (isImageSDK::isImageData* out = reader->getOutputImage()) out->update();
            *result = reader;
        },
        nullptr, nullptr,
        [this, alive, result, where]() {
            isImageSDK::isBinReader* reader = *result;
            if (alive.expired() || !viewer) {
                if (reader) reader->release();
                return;
            }
            if (!reader) {
                NSUI::showMessage(tr("failed_loadSeries", "The series could not be loaded."), 2);
                return;
            }
            isImageSDK::isImageData* volume = reader->getOutputImage();
            // The view is looked up again at the drop point, since the layout may have changed
            // while loading.
            KeyViewProperty* r = viewer->viewAt(where);
            if (!volume || !volume->getSlice(0) || !r || !viewer->setVolumeForView(r, volume)) {
                NSUI::showMessage(tr("failed_loadSeries", "The series could not be loaded."), 2);
                // A reader that gives no image or no view is released.
                reader->release();
                return;
            }
            extraVolumes_.push_back(reader);  // keeps the reader (and its loading thread) alive
            // The slider is refreshed on the next tick for the view's new content.
            shownIndex_ = shownCount_ = -2;
        });
}

}  // namespace screens
