// Set-up shared by the viewer and layout benchmarks: the 1280 x 800 window (null without a
// display) and the 512 x 512 x 256 CT they show.
#pragma once

namespace engine {
class GLView;
}
namespace isImageSDK {
class isImageData;
}

namespace benchsetup {

engine::GLView* view();
// 512 x 512 x 256 signed 16-bit CT with structure, 0.5 mm pixels, 1 mm slices; made once.
isImageSDK::isImageData* ctVolume();
// Draws n frames.
void frames(int n);

}  // namespace benchsetup
