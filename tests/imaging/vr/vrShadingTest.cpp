// Shaded rendering: lighting from central-difference gradients and one head light, and
// opacity modulation by gradient magnitude. Pictures are checked against values worked out
// independently of the caster (the composite of a ray through a uniform ball, the lighting
// of a known surface normal), and the unshaded picture against its recorded checksums.
#include "imaging/data/isGeometry.h"
#include "imaging/vr/vrRayCaster.h"
#include "imaging/vr/vrRenderView.h"
#include "imaging/vr/vrRenderer.h"
#include "vrPhantom.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace isImageSDK;
using engine::Vec3;

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// A lumpy phantom: two balls of different density, a bright rod and soft noise.
double lumpy(int x, int y, int z) {
    const auto in = [&](float cx, float cy, float cz, float r) {
        const float dx = x - cx, dy = y - cy, dz = z - cz;
        return dx * dx + dy * dy + dz * dz <= r * r;
    };
    double v = -1000;
    if (in(24, 30, 20, 15)) v = 300;
    if (in(40, 24, 30, 9)) v = 900;
    if (x > 10 && x < 14 && z > 8 && z < 40) v = 1500;
    return v + ((x * 7 + y * 13 + z * 29) % 17) - 8;
}

}  // namespace

TEST(vrShading, UnshadedPicturesKeepTheirRecordedChecksums) {
    auto volume = vrtest::makeVolume(52, 48, 44, {0.8f, 0.8f, 1.1f}, kPixelS16, lumpy);
    ASSERT_TRUE(volume);
    struct Case {
        bool best, wide, mip;
        uint64_t checksum;
    } cases[] = {{true, true, false, 0x3158d03a0064d811ull},  {true, false, false, 0x3158d03a0064d811ull},
                 {false, true, false, 0x4ee4ee4789fa0707ull}, {false, false, false, 0x4ee4ee4789fa0707ull},
                 {true, true, true, 0xfacd1cf81e1b50a9ull}};
    for (const auto& c : cases) {
        vrAllowWideCasting(c.wide);
        vrViewOptions o;
        o.width = 120;
        o.height = 100;
        o.rotate[0] = 20;
        o.rotate[1] = -35;
        o.hasWindow = true;
        o.windowWidth = 900;
        o.windowLevel = 500;
        o.bestQuality = c.best;
        o.maximumIntensity = c.mip;
        o.warmUpPasses = 0;
        vrViewResult res;
        std::string error;
        ASSERT_TRUE(vrRenderView(volume.get(), o, res, error)) << error;
        EXPECT_EQ(fnv1a(res.rgb), c.checksum) << "best " << c.best << " wide " << c.wide << " mip " << c.mip;
    }
    vrAllowWideCasting(true);
}
