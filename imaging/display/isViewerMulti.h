// The container of the views of one viewer screen: the axial, sagittal and coronal views
// of a multi-planar layout, a volume rendering, or a single 2D view. Each view is a
// browser of tiles (kinds 0..4) or a volume-rendering view (kinds 5, 6).
//
// One record (KeyViewProperty) per view, grouped by key (the volume's reference id); the
// active view is the one touched last (kCmdActivateView) or, after removeAllViews, the
// first added. Commands (from the views, posted with this viewer as object, or from the
// screen through sendCommand / sendInt / sendFloat) go to the active view, the linked
// views, the views of the same kind, of the same volume, or to the orthogonal partners
// that must follow a new cross point. Without any view every command is ignored and every
// query answers "none".
//
//   kCmdNextSlice / kCmdPreviousSlice
//       slice step of the view; linked views of the same kind follow, the orthogonal views
//       go to the planes through the new cross point (kCmdProbePoint); the screen hears
//       them (object the viewer's parent, next frame)
//   kCmdGoToSlice
//       first slice of a 2D view (intValue)
//   kCmdAxial..kCmdCoronal
//       the view shows the axial, sagittal or coronal plane (a VR view becomes a 2D view
//       again, with the slice, zoom and centre it had); posts kNotifyToolMode value 0
//   kCmdVolumeRendering / kCmdMaximumIntensity
//       the 2D view becomes a volume rendering / maximum intensity projection; posts
//       kNotifyToolMode value 1
//   kCmdActivateView
//       a view was touched: it becomes active; posts kNotifyToolMode (1 for a VR view)
//   kCmdMeasureLine..kCmdMeasurePolygon
//       measurement tools of the view; the screen hears them too
// and the window, palette, tool, pan, zoom and movie commands listed in onCommand.
//
// Posts: kNotifyToolMode (queued, no object) whether the active view is a volume
// rendering; kCmdNextSlice, kCmdPreviousSlice, kCmdMeasureLine..kCmdMeasurePolygon to the
// observers of the viewer's parent.
#pragma once

#include "engine/Layout.h"
#include "engine/Ref.h"
#include "imaging/display/isViewer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace isImageSDK {

class isViewerBrowser;
class isVRView;

// One view of a layout.
class KeyViewProperty : public engine::Ref {
public:
    static KeyViewProperty* create();
    ~KeyViewProperty() override;
    // Releases the view and the volumes.
    void releaseAll();

    void setViewer(isViewer* view);
    isViewer* getViewer() const { return viewer; }
    void setVolume(isImageData* v);
    isImageData* getVolume() const { return volume; }
    void setSecondVolume(isImageData* v);
    isImageData* getSecondVolume() const { return secondVolume; }
    // The viewer's kind; 7 without a viewer.
    int32_t getKind() const;
    // Reference id of the volume + 1000000 x that of the second volume (0 without one).
    int64_t getKey() const;
    // The view as a browser (kinds 0..4) or as a volume-rendering view (5, 6); else null.
    isViewerBrowser* getBrowser() const;
    isVRView* getVRView() const;

    bool linked = true;

    // What a 2D view showed when it became a volume rendering, so that going back to the
    // same plane finds its slice, zoom and centre again.
    struct SavedPlane {
        bool valid = false;
        int32_t kind = 0;
        int32_t rows = 1, columns = 1;
        engine::Vec3 crossPoint;
        engine::Vec3 focalPoint;
        float zoomRatio = 1.0f;
    };
    SavedPlane savedPlane;

private:
    isViewer* viewer = nullptr;
    isImageData* volume = nullptr;
    isImageData* secondVolume = nullptr;
};

class isViewerMulti : public engine::Layout {
public:
    static isViewerMulti* create();
    bool init() override;
    ~isViewerMulti() override;
    void cleanup() override;

    // Adds a view of a kind (0..6) at a rectangle of the viewer's own coordinates (origin
    // bottom left). Kinds other than 0 need a regular volume. The new record, or null when
    // nothing was added.
    KeyViewProperty* addView(int32_t kind, const engine::Rect& rect, isImageData* volume);
    void removeAllViews();
    // Shows another image in a view (a series dropped on it): the view keeps its kind when
    // the image allows it (a regular volume), else it becomes a 2D view of the stored
    // planes. False when the record is not one of this viewer's or there is no image.
    bool setVolumeForView(KeyViewProperty* record, isImageData* volume);
    // The record of the view under a point of the viewer's parent; null when none.
    KeyViewProperty* viewAt(engine::Vec2 parentPoint) const;
    // Moves and sizes a view (a new layout rectangle); the view keeps its slices, zoom and
    // window.
    void placeView(KeyViewProperty* record, const engine::Rect& rect);
    // The window that fills the layout (a tile or rendering maximised by a double click),
    // or null.
    engine::Node* maximisedWindow() const;
    // The maximise protocol (kCmdMaximise) for `window` on every window of the layout at
    // once: maximises it over the whole viewer, or puts everything back when it is
    // maximised.
    void toggleMaximised(engine::Node* window);

    virtual void onCommand(int32_t id, NSUI::NSNotificationData* data, engine::Ref* sender);
    virtual void sendCommand(int32_t id, NSUI::NSNotificationData* data);
    virtual void sendInt(int32_t id, int32_t value);
    virtual void sendFloat(int32_t id, float value);
    virtual void registerCommands();
    virtual void onCommandNotification(engine::Ref* sender, int32_t id, NSUI::NSNotificationData* data);

    // Queries of the active view (all answer "none" without one).
    int32_t getActiveKind() const;
    // The active view's rectangle (its active tile for a browser) in the parent's
    // coordinates.
    bool getActiveRect(engine::Rect& rect) const;
    // Slice index and count of a 2D view of kind 0..3 (count -1 outside plane mode).
    bool getActiveSlice(int32_t& index, int32_t& count) const;
    bool getActiveWindow(float& width, float& level) const;
    std::string getActiveFilePath() const;
    void setWindowForActive(float width, float level);

    KeyViewProperty* getActiveView() const { return activeView; }
    // Every record in map order (keys ascending, then as added).
    std::vector<KeyViewProperty*> allViews() const;
    size_t viewCount() const;
    // The record of a view (a browser, a VR view, or a tile of a browser); null when none.
    KeyViewProperty* findRecord(const engine::Ref* view) const;

    // Selections (p itself always included; the others only when linked; only p when p
    // is not linked).
    std::vector<KeyViewProperty*> linkedViews(KeyViewProperty* p) const;
    std::vector<KeyViewProperty*> mprViews(KeyViewProperty* p) const;         // kinds 1..4
    std::vector<KeyViewProperty*> orthogonalViews(KeyViewProperty* p) const;  // kinds 1..3
    std::vector<KeyViewProperty*> viewsOfSameKind(KeyViewProperty* p) const;
    std::vector<KeyViewProperty*> viewsOfVolume(KeyViewProperty* p, isImageData* v) const;
    std::vector<KeyViewProperty*> viewsOfSecondVolume(KeyViewProperty* p, isImageData* v) const;
    // The linked records of kind k (7 for a record without a viewer).
    std::vector<KeyViewProperty*> viewsOfKind(int32_t k) const;

    // Brings d to s's slice position, zoom and/or centre (d linked only).
    void syncView(KeyViewProperty* d, KeyViewProperty* s, bool position, bool zoom, bool centre);

private:
    void passTo(KeyViewProperty* r, int32_t id, NSUI::NSNotificationData* data);
    void postToParent(int32_t id);
    void postToolMode(int32_t value);
    void stepSlice(KeyViewProperty* r, int32_t id, NSUI::NSNotificationData* data);
    bool changeKind(KeyViewProperty* r, int32_t kind);
    bool switchToVR(KeyViewProperty* r, int32_t kind);
    void activate(KeyViewProperty* r);
    void showFrames();
    isViewerBrowser* newBrowser(const engine::Rect& rect);
    isVRView* newVRView(const engine::Rect& rect);
    void detachView(KeyViewProperty* r);
    void releaseRecords();

    std::map<int64_t, std::vector<KeyViewProperty*>> views;
    KeyViewProperty* activeView = nullptr;
};

}  // namespace isImageSDK
