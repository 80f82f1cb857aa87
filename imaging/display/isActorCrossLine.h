// The cross-line actor: where the two other planes of a multi-planar frame cut the plane a
// window shows, drawn as two coloured lines through the common centre with a gap around
// it, plus a coloured frame round the window and a colour tag in its top-right corner.
//
// The plane colours are magenta, orange and blue for planes 0, 1 and 2; a window showing
// plane i frames itself in colour i and draws its lines in the other two colours. Observes,
// with the window as object: kNotifyViewFrame (the view frame as JSON "nx1".."nz3", "x",
// "y", "z"), kNotifyCameraChanged (camera changed) and kNotifyDrawRequest (the window's
// draw request, at most once a frame): the lines are rebuilt at a draw request after a
// change, and hide themselves 5 seconds after they were last drawn. The lines end short of
// the window's edges by the room the overlay's edge letters take (kNotifyEdgeLetters marks
// them dirty too), so no line runs through an orientation letter.
#pragma once

#include <vector>

#include "engine/DrawNode.h"
#include "imaging/display/isActor.h"
#include "imaging/display/isDrawNode.h"

namespace isImageSDK {

class isActorCrossLine : public isActorObject {
public:
    static isActorCrossLine* create();
    bool init() override;
    ~isActorCrossLine() override;
    void release_() override;
    void attach(isRenderWindowBase* window) override;

    void showLines(bool on);
    void showFrame(bool on);
    void showTag();
    // Draws the tag again in the window's top-right corner (after the window changed size),
    // in the colour it was first drawn in.
    void placeTag();
    void setColourIndex(int i);
    // Sets the frame directly (what kNotifyViewFrame carries).
    void setFrame(engine::Vec3 axisU, engine::Vec3 axisV, engine::Vec3 normal, engine::Vec3 centre);
    // The draw request: rebuilds the lines when dirty.
    void onDrawRequest();
    void hideLines();

    isNodeLine* getLineNode() const { return lineNode; }
    engine::DrawNode* getFrameNode() const { return frameNode; }
    engine::DrawNode* getTagNode() const { return tagNode; }
    // The gap round the centre used by the last rebuild, in mm.
    float getLastGap() const { return lastGap; }

    // The colour tag: a square from kTagFar to kTagNear pixels from the window's top and
    // right edges.
    static constexpr float kTagFar = 25.0f;
    static constexpr float kTagNear = 5.0f;
    // Window pixels between an edge letter and the end of a line towards it (a small gap
    // plus half the line width).
    static constexpr float kLetterClearance = 6.0f;

    engine::Vec3 axisU, axisV, normal, centre;
    bool linesDirty = false;
    bool frameShown = false;
    bool tagShown = false;
    bool linesShown = false;
    engine::Color4F colours[3] = {{1, 0, 1, 1}, {1, 0.5f, 0, 1}, {0, 0, 1, 1}};
    int32_t colourIndex = 0;

private:
    void drawFrame();
    // The edge letters' boxes in window pixels, each grown by the clearance.
    std::vector<engine::Rect> letterBoxes() const;

    isNodeLine* lineNode = nullptr;
    engine::DrawNode* tagNode = nullptr;
    engine::DrawNode* frameNode = nullptr;
    bool tagDrawn = false;
    engine::Color4F tagColour;
    float lastGap = 0;
};

}  // namespace isImageSDK
