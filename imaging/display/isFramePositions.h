// Where each frame of a multi-frame file lies: the Image Position (Patient) of every item of
// the file's Per-frame Functional Groups, from its Plane Position group ((5200,9230) item k ->
// (0020,9113) -> (0020,0032)), as the toolkit's tag tree gives them.
//
// A file that does not give a position for every one of its frames gives none: its frames
// are shown at the image's own position, and nothing is guessed from spacings.
#pragma once

#include "engine/Math.h"

#include <string>
#include <vector>

namespace isImageSDK {

// The patient-space positions of the `frames` frames of a file, read from its header; empty
// when the file cannot be read or lacks a position for a frame.
std::vector<engine::Vec3> readFramePositions(const std::string& path, int frames);

// readFramePositions, kept per file (main thread): a file is read once, however often its
// frames are shown.
const std::vector<engine::Vec3>& framePositions(const std::string& path, int frames);
// Forgets what was read (a file written again under the same name; tests).
void forgetFramePositions();

}  // namespace isImageSDK
