/*
 * Builds, once each, the window and the CT volume that the viewer and layout benchmarks share, and
 * pumps engine frames for them. view() must succeed before frames() draws anything, since it
 * attaches the window to the director that frames() steps. ctVolume() fills every slice of a 512 x
 * 512 x 256 volume with a repeating ramp of values and sets each slice's CT window.
 */
#include "ViewerSetup.h"

#include "engine/Director.h"
#include "engine/GLView.h"
#include "engine/Log.h"
#include "framework/NSNotificationCenter.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "imaging/display/isNodeImageByShader.h"

namespace benchsetup {

using namespace isImageSDK;

// The static lambda runs only once, so a failed window creation is never retried and every call
// returns null; callers skip on null.
engine::GLView* view() {
    static engine::GLView* v = [] {
        engine::setLogLevel(engine::LogLevel::Error);
        engine::GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        engine::GLView* g = engine::GLView::create("viewer bench", 1280, 800, o);
        if (g) {
            engine::Director::getInstance()->setOpenGLView(g);
            engine::Director::getInstance()->setDesignResolutionSize(1280, 800);
            isNodeImageByShader::setFrameTimeSource([] { return 0.0; });
            NSUI::NSNotificationCenter::getInstance();
            for (int i = 0; i < 3; ++i) engine::Director::getInstance()->stepFrame(0.6f);
        }
        return g;
    }();
    return v;
}

isImageData* ctVolume() {
    static isImageData* v = [] {
        auto* d = new isImageData();
        d->init();
        const engine::Mat4 m = sliceMatrix(kSupine, kHeadFirst, {1, 0, 0}, {0, 1, 0}, {-128, -128, -128});
        d->allocateVolume(512, 512, 256, 0.5f, 0.5f, 1, kPixelS16, kSupine, kHeadFirst, m);
        for (int k = 0; k < 256; ++k) {
            isSliceInfo* s = d->sliceAt(k);
            s->modality = kModalityCT;
            s->windowWidth = 400;
            s->windowCenter = 40;
            auto* p = reinterpret_cast<int16_t*>(s->pixels);
            // Each value lies in -1000..999; for example, r = 1, c = 2, k = 0 gives (7 + 6) % 2000
            // - 1000 = -987.
            for (int r = 0; r < 512; ++r)
                for (int c = 0; c < 512; ++c)
                    p[r * 512 + c] = static_cast<int16_t>(((r * 7 + c * 3 + k * 50) % 2000) - 1000);
        }
        d->setSeriesLabel("bench");
        d->valid = true;
        return d;
    }();
    return v;
}

// A redraw is requested before each 16 ms step, so each of the n frames is drawn.
void frames(int n) {
    engine::Director* d = engine::Director::getInstance();
    for (int i = 0; i < n; ++i) {
        d->setNeedsRedraw();
        d->stepFrame(0.016f);
    }
}

}  // namespace benchsetup
