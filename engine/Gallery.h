// The engine gallery: one scene showing every widget and drawing primitive at fixed places
// on a 960 × 640 design, used to check rendering by eye and by screenshot
// (`tarnwick --engine-gallery --screenshot FILE --frames N`).
//
// createGalleryScene() writes its few pictures below the writable path ("gallery/") and
// returns the scene. galleryMarks() lists points of the design and the colour expected
// there, for tests that compare a screenshot against the placements.
#pragma once

#include "engine/Types.h"

#include <string>
#include <vector>

namespace engine {

class Scene;

Scene* createGalleryScene();

struct GalleryMark {
    std::string what;
    Vec2 point;      // design coordinates, origin bottom left
    Color3B colour;  // expected colour within a small tolerance
};
std::vector<GalleryMark> galleryMarks();

}  // namespace engine
