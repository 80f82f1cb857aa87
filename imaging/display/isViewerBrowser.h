// The 2D view of a layout: a plain layer that arranges image viewers (the tiles) in a
// grid of rows and columns and shows consecutive slices in them (tile k shows slice s + k).
//
// The browser is the link target of its tiles, and has the multi-view viewer as its own
// link target: it decides which commands apply to every tile, which only to the tile that
// sent them, and which go on to the other views of the layout (onCommand). It also runs
// the slice movie of its view:
//   kCmdMovie        start/stop (only with more than one slice); posts kNotifyMoviePlaying
//                    (value 1 playing, 0 stopped, object the link target, next frame) after both
//   kCmdMovieSlower  playing: slower (period + 20, at most 120); stopped: one slice back (wraps)
//   kCmdMovieFaster  playing: faster (period - 20, at least 5); stopped: one slice on (wraps)
// A view of one image of many frames (one slice, not a stack) has no slices to move: the
// three commands drive the cine of that image instead (isNodeImage: play/stop, slower or
// one frame back, faster or one frame on), and its play state (also when its corner
// buttons change it) goes out as kNotifyMoviePlaying like the slice movie's. A slice step
// (kCmdNextSlice / kCmdPreviousSlice from a tile: arrow keys, PageUp/PageDown, the wheel)
// moves that image one frame instead, stopping at the first and last frame as slice steps
// stop at the ends of a stack; the step still goes up to the layout so the screen hears it.
// The movie tick stands for 5 ms and moves one slice every `moviePeriod` ticks. The
// scheduler calls the movie at most once a frame: each call runs the ticks of the time since
// the last frame, with at most one slice step a frame, so a frame slower than the movie
// slows it down rather than skipping slices.
//
// Grid commands kCmdTiles1x1..kCmdTiles2x2 give 1x1, 1x2, 2x1 and 2x2 tiles (refused with
// a message while a tile is maximised). A pan dragged in one tile moves that tile during
// the drag; its total (kCmdPanDone, at the end of the gesture) moves the other tiles of a
// regular volume. The active tile (the one touched last) shows the cursor and, when the
// browser is the active view of its layout, the coloured frame.
#pragma once

#include "engine/Layout.h"
#include "imaging/display/isViewer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace isImageSDK {

class isNodeImage;
class isViewerImage;

class isViewerBrowser : public engine::Layout, public isViewer {
public:
    static isViewerBrowser* create();
    bool init() override;
    ~isViewerBrowser() override;
    void cleanup() override;

    // isViewer
    void setKind(int32_t k) override;
    int32_t getKind() const override { return kind; }
    void setVolume(isImageData* volume) override;
    isImageData* getVolume() const override;
    engine::Node* getViewNode() override { return this; }
    void onCommand(int32_t id, NSUI::NSNotificationData* data, engine::Ref* sender) override;
    void onCommandNotification(engine::Ref* sender, int32_t id, NSUI::NSNotificationData* data);

    void setLinkTarget(engine::Ref* target) { linkTarget = target; }
    engine::Ref* getLinkTarget() const { return linkTarget; }

    // Grid of tiles; rows and columns below 1 count as 1. New tiles continue the run of
    // slices of the first tile with its window and palette.
    void setGrid(int32_t rows, int32_t columns);
    int32_t getRows() const { return rows; }
    int32_t getColumns() const { return columns; }
    void layoutTiles();

    // Centres the run of shown slices in the volume.
    void resetSlices();
    // Tile k shows slice index + k.
    void setFirstSlice(int32_t index, bool updateSliderToo);
    // The active tile goes to the plane through p, its neighbours to the neighbouring
    // planes (step apart).
    void goToPoint(engine::Vec3 p);
    void goToPointStepped(engine::Vec3 p, engine::Vec3 step);
    // The active tile's cross point ((0,0,0) without an image).
    engine::Vec3 getCrossPoint() const;

    engine::Vec3 getFocalPoint() const;
    void centreAllOn(engine::Vec3 p);
    float getZoomRatio() const;
    void setZoomRatioAll(float ratio);
    void setWindowAll(float width, float level);
    // The first tile's window; false without an image.
    bool getWindow(float& width, float& level) const;
    // The first tile's palette (768 bytes R, G, B); false without an image.
    bool getPalette(uint8_t rgb[768]) const;
    std::string getFilePath() const;
    // The active tile's rectangle in the browser's parent (false without an active tile).
    bool getActiveRect(engine::Rect& rect) const;
    bool isMaximised() const;
    // The active view of the layout shows the coloured frame round its active tile.
    void setActiveView(bool active);
    bool isActiveView() const { return activeView; }

    void updateSlider();
    void stopMovie();
    void showMoviePosition();
    void hideStackControls();
    void movieTickNow();  // one 5 ms tick of the slice movie
    // A frame of the playing movie that took `seconds`: its ticks, at most one slice step.
    void movieFrame(float seconds);
    std::string movieKey() const;
    // The first tile's image node when it shows one image of several frames and there is no
    // other slice (the movie plays its frames); null otherwise.
    isNodeImage* frameCineNode() const;
    // The frame shown (0-based) and the frame count of the image of frameCineNode; false for
    // a view of slices.
    bool getFramePosition(int32_t& index, int32_t& count) const;
    // Frame `index` of that image, clamped to its frames; false for a view of slices.
    bool showFrame(int32_t index);
    // One frame on (delta > 0) or back, none beyond the first or last frame; false for a
    // view of slices.
    bool stepFrame(int32_t delta);

    const std::vector<isViewerImage*>& getTiles() const { return tiles; }
    isViewerImage* getFirstTile() const { return tiles.empty() ? nullptr : tiles.front(); }
    isViewerImage* getActiveTile() const { return activeTile; }
    int32_t indexOf(const isViewerImage* tile) const;

    int32_t moviePosition = 0;
    bool playing = false;
    int32_t movieTick = 0;
    int32_t moviePeriod = 60;
    float movieTime = 0;  // seconds not yet run as ticks

protected:
    void onContentSizeChanged() override;

private:
    isViewerImage* newTile();
    void removeTile(isViewerImage* tile);
    void activateTile(isViewerImage* tile);
    void allTiles(int32_t id, NSUI::NSNotificationData* data);
    void relay(int32_t id, NSUI::NSNotificationData* data, bool nextFrame);
    bool refuseWhileMaximised();
    void toggleMovie();
    void postPlaying();
    void postMovieState(bool on);

    int32_t kind = kViewNone;
    engine::Ref* linkTarget = nullptr;
    std::vector<isViewerImage*> tiles;
    isViewerImage* activeTile = nullptr;
    int32_t rows = 1, columns = 1;
    bool activeView = false;
};

}  // namespace isImageSDK
