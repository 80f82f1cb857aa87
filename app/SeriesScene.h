// The scene of `tarnwick --open FOLDER`: one series in one render window that fills the
// workstation window (and follows it when it is resized), with its corner annotations and
// orientation letters, the wheel stepping slices and a left drag changing the window.
#pragma once

#include <string>

namespace engine {
class Scene;
}
namespace isImageSDK {
class isBinReader;
}

namespace seriesScene {

// Opens a series folder for the scene (no window needed yet). The reader is registered in
// the shared series registry, which keeps it until shutdown. Null with a reason a user can
// act on.
isImageSDK::isBinReader* openFolder(const std::string& folder, std::string& error);

// The scene showing the reader's volume; the render window is named "renderWindow". With
// `mpr`, three windows instead: "axialWindow" (left half), "sagittalWindow" and
// "coronalWindow" (right half, top and bottom), with cross lines through the volume's
// centre. V turns the window under the pointer (the axial one with --mpr when the pointer
// is in none) into a volume rendering, "vrWindow", and back.
engine::Scene* create(isImageSDK::isBinReader* reader, bool mpr = false);

// The layout mode named "compare2d", "browser2d", "mpr3d", "mpr" or "mpr2"; 0 for any
// other name.
int layoutMode(const std::string& name);

// The scene showing the reader's volume in a layout of views (layoutMode) that fills the
// window and follows its size. The multi-view viewer is "layoutViewer", its views "view1",
// "view2", ... in the layout's order (each browser's tiles "tile0", "tile1", ...).
// V turns the active view into a volume rendering and back to the plane it showed.
// Null for an unknown mode.
engine::Scene* createLayout(isImageSDK::isBinReader* reader, int mode);

}  // namespace seriesScene
