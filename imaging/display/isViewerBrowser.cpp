/*
 * A layout view made of a grid of isViewerImage tiles (1x1 up to 2x2) that show consecutive slices
 * of one series. One active tile carries the cursor and the active frame. Commands arrive as
 * notifications with the browser as object. Those sent by a tile while a link target (the layout)
 * is set are relayed up, and they come back with the layout as sender to be applied to the tiles.
 * A movie either steps every tile's slice on a scheduler or, for one image of several frames,
 * drives that image node's cine. The tiles vector holds one retained reference per tile besides
 * the child link.
 */
#include "imaging/display/isViewerBrowser.h"
#include "imaging/display/isFrameTicks.h"

#include "engine/Director.h"
#include "engine/Scheduler.h"
#include "framework/NSControls.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/UIJson.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isActorImage.h"
#include "imaging/display/isActorOverlay.h"
#include "imaging/display/isClut.h"
#include "imaging/display/isInteractor.h"
#include "imaging/display/isLayout.h"
#include "imaging/display/isNodeImage.h"
#include "imaging/display/isViewerImage.h"

#include <algorithm>
#include <cstdio>

namespace isImageSDK {

using engine::Vec3;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// The ids a browser hears with itself as object (its tiles relay them here).
const int32_t kBrowserCommands[] = {NSUI::kCmdPanDone, NSUI::kCmdZoomDone, NSUI::kCmdWindowDone, NSUI::kCmdProbeDone,
                                    NSUI::kCmdWindowDrag, NSUI::kCmdZoomStep, NSUI::kCmdPinchZoom, NSUI::kCmdPan,
                                    NSUI::kCmdDefaultWindow, NSUI::kCmdSetWindow, NSUI::kCmdCurveLinear,
                                    NSUI::kCmdCurveLog, NSUI::kCmdCurveLogInverse, NSUI::kCmdModeWindow,
                                    NSUI::kCmdModeMove, NSUI::kCmdModeZoom, NSUI::kCmdAxial, NSUI::kCmdSagittal,
                                    NSUI::kCmdCoronal, NSUI::kCmdActivateView, NSUI::kCmdTurn, NSUI::kCmdFitView,
                                    NSUI::kCmdModeProbe, NSUI::kCmdProbePoint, NSUI::kCmdColorTable,
                                    NSUI::kCmdMeasureLine, NSUI::kCmdMeasurePoint, NSUI::kCmdMeasureAngle,
                                    NSUI::kCmdMeasureCircle, NSUI::kCmdMeasurePolygon, NSUI::kCmdOpenWindowEditor,
                                    NSUI::kCmdNextSlice, NSUI::kCmdPreviousSlice, NSUI::kCmdTiles1x1,
                                    NSUI::kCmdTiles1x2, NSUI::kCmdTiles2x1, NSUI::kCmdTiles2x2};

const char* const kMaximisedMessage = "Go back to the normal size firstly";
// At the starting moviePeriod of 60, a slice step falls on every 60th tick, that is every 0.3 s of
// tick time.
constexpr float kMovieTick = 0.005f;  // seconds a movie tick stands for

}  // namespace

// A browser whose init fails is deleted and null is returned; otherwise it is autoreleased.
isViewerBrowser* isViewerBrowser::create() {
    auto* b = new isViewerBrowser();
    if (!b->init()) {
        delete b;
        return nullptr;
    }
    b->autorelease();
    return b;
}

bool isViewerBrowser::init() {
    if (!engine::Layout::init()) return false;
    // The movie starts stopped at slice 0, with 60 ticks between slice steps.
    moviePosition = 0;
    playing = false;
    movieTick = 0;
    moviePeriod = 60;
    linkTarget = nullptr;
    setAnchorPoint({0, 0});
    // The first tile is required: without it init fails, so a successfully initialised browser has
    // at least one tile.
    isViewerImage* first = newTile();
    if (!first) return false;
    activeTile = first;
    rows = columns = 1;
    NSNotificationCenter* centre = NSNotificationCenter::getInstance();
    // One observer per id, each with the browser as object, so both tiles and the layout reach
    // onCommand the same way; the sender tells which direction a command travels.
    for (int32_t id : kBrowserCommands)
        centre->addObserver(this, this,
                            [this](engine::Ref* sender, uint32_t id, NSNotificationData* d) {
                                onCommandNotification(sender, static_cast<int32_t>(id), d);
                            },
                            id);
    // The frames of a multi-frame image play in the first tile's image node (its corner
    // buttons or the movie commands): the layout hears its state as the movie's.
    centre->addObserver(this, first,
                        [this](engine::Ref*, uint32_t, NSNotificationData* d) {
                            const bool on = d && d->intValue > 0;
                            // Reported only while the browser's own slice movie is stopped, so the
                            // cine state does not overwrite the slice movie's state.
                            if (!playing) postMovieState(on);
                        },
                        NSUI::kNotifyCineState);
    return true;
}

isViewerBrowser::~isViewerBrowser() {
    // Observers and the movie schedule are removed before the tiles lose the browser's extra
    // reference.
    NSNotificationCenter::getInstance()->removeObservers(this);
    engine::Director::getInstance()->getScheduler()->unschedule(movieKey(), this);
    for (isViewerImage* t : tiles) t->release();
    tiles.clear();
}

void isViewerBrowser::cleanup() {
    engine::Director::getInstance()->getScheduler()->unschedule(movieKey(), this);
    playing = false;
    NSNotificationCenter::getInstance()->removeObservers(this);
    engine::Layout::cleanup();
    for (isViewerImage* t : tiles) t->release();
    tiles.clear();
    // Unlike the destructor, this also clears activeTile, so later calls see no active tile.
    activeTile = nullptr;
}

std::string isViewerBrowser::movieKey() const {
    char b[48];
    // The key includes the object id, so each browser schedules and unschedules only its own
    // movie.
    std::snprintf(b, sizeof b, "browser:%u", static_cast<unsigned>(getObjectId()));
    return b;
}

isViewerImage* isViewerBrowser::newTile() {
    isViewerImage* t = isViewerImage::create();
    if (!t) return nullptr;
    // Retained on top of the child link, so the tile survives removeChild until removeTile or
    // teardown releases it.
    t->retain();
    char name[24];
    // Named by its index at creation, for example tile0 for the first tile.
    std::snprintf(name, sizeof name, "tile%zu", tiles.size());
    t->setName(name);
    t->setAnchorPoint({0, 0});
    // The tile's commands go to the browser and so reach the observers set up in init.
    t->setLinkTarget(this);
    addChild(t, 0);
    tiles.push_back(t);
    return t;
}

void isViewerBrowser::removeTile(isViewerImage* t) {
    // Erase-remove drops every entry of t before the child link and the extra reference go.
    tiles.erase(std::remove(tiles.begin(), tiles.end(), t), tiles.end());
    removeChild(t, true);
    t->release();
}

// Returns -1 when t is not one of this browser's tiles; onCommand uses this to ignore foreign
// senders.
int32_t isViewerBrowser::indexOf(const isViewerImage* t) const {
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i] == t) return static_cast<int32_t>(i);
    return -1;
}

void isViewerBrowser::setKind(int32_t k) {
    // A repeated kind returns without touching the tiles.
    if (k == kind) return;
    for (isViewerImage* t : tiles) t->setKind(k);
    kind = k;
    // A plane that the image does not have (a single image asked for a sagittal view)
    // leaves the tiles on their stored plane: the browser says what they show.
    if (isViewerImage* first = getFirstTile()) kind = first->getKind();
}

void isViewerBrowser::setVolume(isImageData* v) {
    for (isViewerImage* t : tiles) {
        t->setSeries(v);
    }
    // The kind follows what the first tile shows after loading, and is kViewNone with no tiles.
    kind = getFirstTile() ? getFirstTile()->getKind() : kViewNone;
    if (v && v->sliceCount() == 1) hideStackControls();
}

isImageData* isViewerBrowser::getVolume() const {
    isViewerImage* first = getFirstTile();
    return first ? first->getVolume() : nullptr;
}

void isViewerBrowser::setGrid(int32_t r, int32_t c) {
    // Sizes below one are raised to one, so a request for 0x0 becomes 1x1.
    r = std::max(r, 1);
    c = std::max(c, 1);
    if (r == rows && c == columns) return;
    // The cursor goes off before the grid changes, because the active tile may be removed.
    if (activeTile) activeTile->setCursorMode(false);
    rows = r;
    columns = c;
    const size_t want = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // Growing, or keeping the count: new tiles copy the first tile's series, kind, window, palette
    // and tool mode, but only when a volume is loaded.
    if (want >= tiles.size()) {
        isViewerImage* first = getFirstTile();
        const int32_t s = first ? first->getSliceIndex() : 0;
        float width = 0, level = 0;
        uint8_t palette[768];
        const bool haveWindow = getWindow(width, level);
        const bool havePalette = getPalette(palette);
        isImageData* v = getVolume();
        const int32_t k = first ? first->getKind() : kViewNone;
        while (tiles.size() < want) {
            isViewerImage* t = newTile();
            if (!t) break;
            if (v) {
                t->setSeries(v);
                t->setKind(k);
                // After push_back, tiles.size() - 1 is the new tile's index, so tile i shows slice
                // s + i. Going from one tile on slice 10 to 2x2 gives tiles on slices 11, 12 and
                // 13.
                t->showSlice(s + static_cast<int32_t>(tiles.size()) - 1, false);
                if (haveWindow) t->getImageActor()->setWindow(width, level);
                if (havePalette) t->setPaletteRGB(palette);
                if (first) t->setToolMode(first->getInteractor() ? first->getInteractor()->getMode() : 0);
            }
        }
    } else {
        // Shrinking removes tiles from the end. If the active tile goes, the last remaining tile
        // takes over, and its frame follows the browser's activeView state.
        while (tiles.size() > want) {
            isViewerImage* last = tiles.back();
            const bool wasActive = last == activeTile;
            removeTile(last);
            if (wasActive) activeTile = tiles.empty() ? nullptr : tiles.back();
        }
        if (activeTile) activeTile->setActiveFrame(activeView);
    }
    layoutTiles();
}

void isViewerBrowser::layoutTiles() {
    const engine::Size size = getContentSize();
    const std::vector<engine::Rect> rects = tileRects(rows, columns, size.width, size.height);
    // Nothing moves when tileRects yields no rectangles; tiles beyond the returned rectangles keep
    // their old place.
    if (rects.empty()) return;
    for (size_t i = 0; i < tiles.size() && i < rects.size(); ++i) {
        tiles[i]->setPosition(rects[i].origin);
        tiles[i]->setContentSize(rects[i].size);
    }
    // Cursor mode is reapplied after the tiles have their new rectangles.
    if (activeTile) {
        activeTile->setCursorMode(false);
        activeTile->setCursorMode(true);
    }
}

void isViewerBrowser::onContentSizeChanged() {
    engine::Layout::onContentSizeChanged();
    layoutTiles();
}

void isViewerBrowser::resetSlices() {
    isViewerImage* first = getFirstTile();
    isActorImage* actor = first ? first->getImageActor() : nullptr;
    // Runs only for a first-tile actor with input, in plane mode, and with at least one slice.
    if (!actor || !actor->getInput() || !actor->isPlaneMode()) return;
    const int32_t n = actor->getSliceCount();
    if (n <= 0) return;
    // moviePosition becomes the centred start, and tile i shows start + i.
    const int32_t start = centredFirstSlice(n, rows * columns);
    moviePosition = start;
    for (size_t i = 0; i < tiles.size(); ++i) tiles[i]->showSlice(start + static_cast<int32_t>(i), true);
    updateSlider();
}

void isViewerBrowser::setFirstSlice(int32_t s, bool updateSliderToo) {
    moviePosition = s;
    // Tile i shows s + i with s taken as given, and the movie continues from s.
    for (size_t i = 0; i < tiles.size(); ++i) tiles[i]->showSlice(s + static_cast<int32_t>(i), false);
    if (updateSliderToo) updateSlider();
}

void isViewerBrowser::goToPointStepped(Vec3 p, Vec3 step) {
    if (!activeTile) return;
    const int32_t k = indexOf(activeTile);
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->setCrossPoint(p + step * static_cast<float>(static_cast<int32_t>(i) - k));
    activeTile->setCursorMode(true);
    // The movie continues from the first tile's new slice.
    if (isViewerImage* first = getFirstTile()) moviePosition = first->getSliceIndex();
    updateSlider();
}

void isViewerBrowser::goToPoint(Vec3 p) {
    isViewerImage* first = getFirstTile();
    // The step is the first tile's slice step, or a zero vector when there are no tiles.
    goToPointStepped(p, first ? first->getSliceStep() : Vec3());
}

Vec3 isViewerBrowser::getCrossPoint() const {
    // Returns a zero vector when there is no active tile or it shows no image.
    if (!activeTile || !activeTile->getImageActor() || !activeTile->getImageActor()->getInput()) return {};
    return activeTile->getCrossPoint();
}

Vec3 isViewerBrowser::getFocalPoint() const {
    isViewerImage* first = getFirstTile();
    return first ? first->getWorldCamera()->getFocalPoint() : Vec3();
}

void isViewerBrowser::centreAllOn(Vec3 p) {
    for (isViewerImage* t : tiles) t->centreOn(p);
}

float isViewerBrowser::getZoomRatio() const {
    isViewerImage* first = getFirstTile();
    return first ? first->getZoomRatio() : 1.0f;
}

void isViewerBrowser::setZoomRatioAll(float r) {
    for (isViewerImage* t : tiles) t->setZoomRatio(r);
}

void isViewerBrowser::setWindowAll(float width, float level) {
    // Tiles without an image are skipped.
    for (isViewerImage* t : tiles)
        if (t->getImageActor() && t->getImageActor()->getInput()) t->getImageActor()->setWindow(width, level);
}

bool isViewerBrowser::getWindow(float& width, float& level) const {
    isViewerImage* first = getFirstTile();
    isActorImage* actor = first ? first->getImageActor() : nullptr;
    // Read from the first tile's colour table; on false, width and level are left untouched.
    if (!actor || !actor->getInput() || !actor->getClut()) return false;
    width = actor->getClut()->windowWidth;
    level = actor->getClut()->windowLevel;
    return true;
}

bool isViewerBrowser::getPalette(uint8_t rgb[768]) const {
    isViewerImage* first = getFirstTile();
    return first && first->getImageActor() && first->getImageActor()->getInput() && first->getPaletteRGB(rgb);
}

std::string isViewerBrowser::getFilePath() const {
    // Falls back to the first tile, then to an empty path.
    isViewerImage* t = activeTile ? activeTile : getFirstTile();
    return t ? t->getFilePath() : std::string();
}

bool isViewerBrowser::getActiveRect(engine::Rect& rect) const {
    if (!activeTile) return false;
    // A tile's position is relative to the browser, so adding the browser's position gives the
    // rectangle in the browser parent's coordinates.
    const engine::Vec2 p = activeTile->getPosition() + getPosition();
    rect = engine::Rect(p.x, p.y, activeTile->getContentSize().width, activeTile->getContentSize().height);
    return true;
}

bool isViewerBrowser::isMaximised() const {
    // Maximised when any tile has been displaced by the maximise protocol.
    for (isViewerImage* t : tiles)
        if (t->displaced) return true;
    return false;
}

void isViewerBrowser::setActiveView(bool active) {
    activeView = active;
    // Only the active tile shows the frame, and only while the browser is active.
    for (isViewerImage* t : tiles) t->setActiveFrame(active && t == activeTile);
}

void isViewerBrowser::activateTile(isViewerImage* t) {
    if (!t) return;
    // The previous tile loses its cursor and frame; activating the same tile again only refreshes
    // them.
    if (activeTile && activeTile != t) {
        activeTile->setCursorMode(false);
        activeTile->setActiveFrame(false);
    }
    activeTile = t;
    activeView = true;
    t->setCursorMode(true);
    t->setActiveFrame(true);
}

// No screen of the workstation gives a browser a slider of its own: the screen follows the
// slice through kCmdNextSlice/kCmdPreviousSlice and getActiveSlice of the multi-view
// viewer.
void isViewerBrowser::updateSlider() {}

void isViewerBrowser::hideStackControls() {}

void isViewerBrowser::showMoviePosition() {
    for (size_t i = 0; i < tiles.size(); ++i) tiles[i]->showSlice(moviePosition + static_cast<int32_t>(i), false);
    updateSlider();
}

void isViewerBrowser::postPlaying() { postMovieState(playing); }

void isViewerBrowser::postMovieState(bool on) {
    NSNotificationCenter::getInstance()->postInt(this, NSUI::kNotifyMoviePlaying, on ? 1 : 0, linkTarget, true);
}

isNodeImage* isViewerBrowser::frameCineNode() const {
    isViewerImage* first = getFirstTile();
    // A cine node exists only when the first tile shows a single slice whose image has more than
    // one frame. Otherwise null is returned and the frame calls below return false.
    if (!first || first->getSliceCount() != 1) return nullptr;
    isActorImage* actor = first->getImageActor();
    isNodeImage* node = actor ? actor->getImageNode() : nullptr;
    isSliceInfo* shown = node ? node->getImage() : nullptr;
    return shown && shown->frames > 1 ? node : nullptr;
}

bool isViewerBrowser::getFramePosition(int32_t& index, int32_t& count) const {
    isNodeImage* node = frameCineNode();
    if (!node) return false;
    index = node->getFrame();
    count = node->getImage()->frames;
    return true;
}

bool isViewerBrowser::showFrame(int32_t index) {
    isNodeImage* node = frameCineNode();
    if (!node) return false;
    // Clamped into the image's frames: with 10 frames, index 12 shows frame 9 and -3 shows frame
    // 0. setFrame is skipped when that frame is already shown.
    const int32_t f = std::clamp(index, 0, node->getImage()->frames - 1);
    if (f != node->getFrame()) node->setFrame(f);
    return true;
}

bool isViewerBrowser::stepFrame(int32_t delta) {
    isNodeImage* node = frameCineNode();
    // Only the sign of delta counts: stepFrame(5) moves one frame, and stepFrame(0) keeps the
    // current frame but still returns true.
    return node && showFrame(node->getFrame() + (delta > 0 ? 1 : delta < 0 ? -1 : 0));
}

void isViewerBrowser::toggleMovie() {
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    // A running slice movie is stopped before any cine node is looked at.
    if (playing) {
        playing = false;
        scheduler->unschedule(movieKey(), this);
    } else if (isNodeImage* node = frameCineNode()) {
        // One image of many frames: the movie is its cine (the node reports its state).
        node->onCineCommand(NSUI::kCmdCinePlay);
        // Returns before postPlaying, because the cine state reaches the layout through the
        // kNotifyCineState observer set up in init.
        return;
    } else {
        isImageData* v = getVolume();
        isViewerImage* first = getFirstTile();
        // A slice movie needs a volume and more than one slice in the first tile; otherwise
        // nothing starts and nothing is posted.
        if (!v || !first || first->getSliceCount() <= 1) return;
        playing = true;
        moviePosition = first->getSliceIndex();
        movieTick = 0;
        movieTime = 0;
        // The callback ignores its own argument and passes the director's frame delta to
        // movieFrame.
        scheduler->schedule([this](float) { movieFrame(engine::Director::getInstance()->getDeltaTime()); }, this,
                            kMovieTick, engine::Scheduler::kRepeatForever, 0.1f, false, movieKey());
    }
    postPlaying();
}

void isViewerBrowser::movieTickNow() {
    if (!playing) return;
    isViewerImage* first = getFirstTile();
    const int32_t n = first ? first->getSliceCount() : 0;
    // Steps only on ticks that are multiples of moviePeriod, and wraps from the last slice to 0:
    // with 5 slices, position 4 goes to 0.
    if (getVolume() && n > 1 && movieTick % moviePeriod == 0) {
        moviePosition = moviePosition + 1 > n - 1 ? 0 : moviePosition + 1;
        showMoviePosition();
    }
    ++movieTick;
}

void isViewerBrowser::movieFrame(float seconds) {
    if (!playing) return;
    // movieTime carries time between calls; the tick body reports whether moviePosition actually
    // changed.
    runFrameTicks(
        movieTime, seconds, kMovieTick, [this] { return playing; }, [this] { return movieTick % moviePeriod == 0; },
        [this] {
            const int32_t at = moviePosition;
            movieTickNow();
            return moviePosition != at;
        });
}

void isViewerBrowser::stopMovie() {
    // The position resets even when no movie runs, and a playing cine gets the play command again.
    moviePosition = 0;
    if (isNodeImage* node = frameCineNode(); node && node->isPlaying()) node->onCineCommand(NSUI::kCmdCinePlay);
    // Only a running slice movie is unscheduled and announced as stopped.
    if (!playing) return;
    playing = false;
    engine::Director::getInstance()->getScheduler()->unschedule(movieKey(), this);
    postPlaying();
}

bool isViewerBrowser::refuseWhileMaximised() {
    if (!isMaximised()) return false;
    // While maximised, grid changes are refused and a message is shown instead.
    NSUI::showMessage(kMaximisedMessage, 2);
    return true;
}

void isViewerBrowser::allTiles(int32_t id, NSNotificationData* d) {
    // A copy: a command may change the grid.
    const std::vector<isViewerImage*> list = tiles;
    for (isViewerImage* t : list) t->onCommand(id, d, this);
}

void isViewerBrowser::relay(int32_t id, NSNotificationData* d, bool nextFrame) {
    // Without a link target the relay is dropped.
    if (linkTarget) NSNotificationCenter::getInstance()->post(this, id, d, linkTarget, nextFrame);
}

void isViewerBrowser::onCommandNotification(engine::Ref* sender, int32_t id, NSNotificationData* d) {
    onCommand(id, d, sender);
}

void isViewerBrowser::onCommand(int32_t id, NSNotificationData* d, engine::Ref* sender) {
    // A sender counts as a tile only when it is one of this browser's tiles.
    auto* tile = dynamic_cast<isViewerImage*>(sender);
    if (tile && indexOf(tile) < 0) tile = nullptr;
    // From a tile, with a layout above: the command goes up first and comes back down.
    const bool up = linkTarget && sender != linkTarget;
    switch (id) {
        case NSUI::kCmdNextSlice:
        case NSUI::kCmdPreviousSlice:
            // One image of many frames: the step moves its frame. Coming back down from the
            // layout it has been taken already.
            if (!(linkTarget && sender == linkTarget) && stepFrame(id == NSUI::kCmdNextSlice ? 1 : -1)) {
                // The layout hears of the step on the next frame; when the command comes back with
                // the layout as sender, it skips the frame step.
                if (up) relay(id, d, true);
                return;
            }
            // Otherwise the slice step goes up, and the tiles apply it only when it comes back
            // down.
            if (up) return relay(id, d, true);
            allTiles(id, d);
            if (isViewerImage* first = getFirstTile()) moviePosition = first->getSliceIndex();
            updateSlider();
            return;
        case NSUI::kCmdAxial: case NSUI::kCmdSagittal: case NSUI::kCmdCoronal: case NSUI::kCmdFitView:
        case NSUI::kCmdDefaultWindow: case NSUI::kCmdSetWindow:
        case NSUI::kCmdModeSelect: case NSUI::kCmdModeWindow: case NSUI::kCmdModeZoom: case NSUI::kCmdModeMove:
        case NSUI::kCmdMeasureLine: case NSUI::kCmdMeasurePoint: case NSUI::kCmdMeasureAngle:
        case NSUI::kCmdMeasureCircle: case NSUI::kCmdMeasurePolygon:
            if (up) return relay(id, d, false);
            allTiles(id, d);
            // For the three plane commands (tested as a range of ids), the browser's kind is read
            // back from the first tile.
            if (id >= NSUI::kCmdAxial && id <= NSUI::kCmdCoronal && getFirstTile()) kind = getFirstTile()->getKind();
            return;
        case NSUI::kCmdModeProbe:
            if (up) return relay(id, d, false);
            allTiles(id, d);
            // Probe mode keeps the cursor only on the active tile.
            for (isViewerImage* t : tiles) t->setCursorMode(t == activeTile);
            return;
        case NSUI::kCmdTiles1x1:
        case NSUI::kCmdTiles1x2:
        case NSUI::kCmdTiles2x1:
        case NSUI::kCmdTiles2x2: {
            if (refuseWhileMaximised()) return;
            const int32_t grid[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
            // The four grid ids must be consecutive and in this order: id - kCmdTiles1x1 indexes
            // the table, so the third id gives a 2x1 grid.
            setGrid(grid[id - NSUI::kCmdTiles1x1][0], grid[id - NSUI::kCmdTiles1x1][1]);
            return;
        }
        case NSUI::kCmdOpenWindowEditor:
            // Always goes to the layout, never to the tiles.
            relay(id, d, false);
            return;
        case NSUI::kCmdCurveLinear: case NSUI::kCmdCurveLog: case NSUI::kCmdCurveLogInverse: case NSUI::kCmdColorTable:
        case NSUI::kCmdDeleteMeasurement: case NSUI::kCmdProbeDone:
            // Applied to every tile at once and never relayed.
            allTiles(id, d);
            return;
        case NSUI::kCmdMovie:
            toggleMovie();
            return;
        case NSUI::kCmdMovieSlower:
        case NSUI::kCmdMovieFaster: {
            // While playing, slower or faster changes the period and resets the tick count, so the
            // next tick steps at once (0 is a multiple of any period).
            if (playing) {
                moviePeriod =
                    id == NSUI::kCmdMovieSlower ? slowerMoviePeriod(moviePeriod) : fasterMoviePeriod(moviePeriod);
                movieTick = 0;
                return;
            }
            // A cine node is checked only when the slice movie is stopped.
            if (isNodeImage* node = frameCineNode()) {
                // Playing: slower or faster; stopped: one frame back or on.
                node->onCineCommand(id == NSUI::kCmdMovieSlower ? NSUI::kCmdCinePrevious : NSUI::kCmdCineNext);
                return;
            }
            isViewerImage* first = getFirstTile();
            const int32_t n = first ? first->getSliceCount() : 0;
            if (n <= 0) return;
            // When stopped, the position moves one slice back or on with wrap: with 20 slices,
            // slower from 0 gives 19.
            if (id == NSUI::kCmdMovieSlower) moviePosition = moviePosition - 1 < 0 ? n - 1 : moviePosition - 1;
            else moviePosition = moviePosition + 1 >= n ? 0 : moviePosition + 1;
            showMoviePosition();
            return;
        }
        case NSUI::kCmdPan:
        case NSUI::kCmdZoomStep:
        case NSUI::kCmdPinchZoom:
        case NSUI::kCmdWindowDrag:
            // Drag-type commands reach only the tile that sent them; from any other sender they
            // are dropped.
            if (tile) tile->onCommand(id, d, this);
            return;
        case NSUI::kCmdPanDone:
            if (!up) return allTiles(id, d);
            // From a tile, the other tiles follow, except the sender and tiles on the stored image
            // plane.
            for (isViewerImage* t : tiles)
                if (t != sender && t->getKind() != kViewSlice) t->onCommand(id, d, this);
            return;
        case NSUI::kCmdZoomDone: {
            if (!up) return allTiles(id, d);
            for (isViewerImage* t : tiles)
                if (t != sender && t->getKind() != kViewSlice) t->onCommand(id, d, this);
            if (!d) return;
            // The layout gets a copy with validFocal set to 0, so d itself is left unchanged.
            engine::RefPtr<NSNotificationData> copy(NSNotificationData::create(), true);
            copy->floatValue = d->floatValue;
            copy->intValue = d->intValue;
            copy->text = d->text;
            NSUI::UIJson::setJsonInt(copy->text, "validFocal", 0);
            relay(id, copy.get(), false);
            return;
        }
        case NSUI::kCmdWindowDone:
            if (!up) return allTiles(id, d);
            // Window changes go to every tile but the sender, then up to the layout.
            for (isViewerImage* t : tiles)
                if (t != sender) t->onCommand(id, d, this);
            relay(id, d, false);
            return;
        case NSUI::kCmdProbePoint: {
            if (!up) {
                // Coming down, x, y and z are read from the JSON text (0 when missing, or when
                // there is no data), and the tiles are moved around that point.
                const std::string text = d ? d->text : std::string();
                goToPoint({NSUI::UIJson::getJsonFloat(text, "x", 0), NSUI::UIJson::getJsonFloat(text, "y", 0),
                           NSUI::UIJson::getJsonFloat(text, "z", 0)});
                return;
            }
            // Coming up, the other tiles take the point as a cross point, and the layout hears it
            // on the next frame.
            for (isViewerImage* t : tiles)
                if (t != activeTile) t->onCommand(NSUI::kCmdCrossPoint, d, this);
            relay(id, d, true);
            return;
        }
        case NSUI::kCmdActivateView:
            if (up) {
                // An activation from a foreign sender is ignored.
                if (!tile) return;
                activateTile(tile);
                relay(id, d, false);
            } else {
                // From the layout, another view has become active, so this one drops its frame and
                // stops its movie.
                if (activeTile) activeTile->setActiveFrame(false);
                activeView = false;
                stopMovie();
            }
            return;
        default: return;
    }
}

}  // namespace isImageSDK
