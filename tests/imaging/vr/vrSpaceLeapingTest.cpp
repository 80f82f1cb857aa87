/*
 * Tests the empty-space structures that split a volume into blocks of four voxels per side:
 * vrSpaceLeaping for 16-bit voxels and vrSpaceLeapingFloat for float voxels. Each test calls
 * setVolume, then build, then reads the block grid, the per-block maxima, the box around voxels
 * above the threshold and isEmptyAt. The tests check that partial blocks round the grid up and
 * that the box covers the blocks holding values above the threshold. They also check that the box
 * inverts when nothing qualifies, and that setThreshold recomputes it only when the threshold
 * changes.
 */
#include "imaging/vr/vrSpaceLeaping.h"
#include "imaging/vr/vrSpaceLeapingFloat.h"
#include "vrPhantom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace isImageSDK;

namespace {

vrVolumeInfo infoOf(isImageData* v) {
    vrVolumeInfo i;
    EXPECT_TRUE(i.fromImageData(v));
    return i;
}

// The box is laid out as low and high per axis, x first: {lo0, hi0, lo1, hi1, lo2, hi2}.
void expectBox(const float* box, float lo0, float hi0, float lo1, float hi1, float lo2, float hi2) {
    EXPECT_FLOAT_EQ(box[0], lo0);
    EXPECT_FLOAT_EQ(box[1], hi0);
    EXPECT_FLOAT_EQ(box[2], lo1);
    EXPECT_FLOAT_EQ(box[3], hi1);
    EXPECT_FLOAT_EQ(box[4], lo2);
    EXPECT_FLOAT_EQ(box[5], hi2);
}

}  // namespace

// Five voxels per side need two blocks of four, so blockStrideZ = 2 * 2 = 4; before build the box
// spans 0 to the last voxel index, 4.
TEST(vrSpaceLeaping, BlockGridRoundsUpAndBoxStartsAsTheWholeGrid) {
    auto v = vrtest::makeVolume(5, 5, 5, {1, 1, 1}, kPixelS16, [](int, int, int) { return 0; });
    vrSpaceLeaping s;
    s.setVolume(infoOf(v.get()));
    EXPECT_EQ(s.blocksX, 2);
    EXPECT_EQ(s.blocksY, 2);
    EXPECT_EQ(s.blocksZ, 2);
    EXPECT_EQ(s.blockStrideZ, 4);
    EXPECT_FALSE(s.built);
    expectBox(s.getBox(), 0, 4, 0, 4, 0, 4);
}

// The voxel at 10 falls in block 2 (voxels 8 to 11) on every axis, and that block becomes the box.
TEST(vrSpaceLeaping, SingleBrightVoxelGivesItsBlockAsBox) {
    auto v = vrtest::makeVolume(20, 17, 13, {1, 1, 1}, kPixelS16,
                                [](int x, int y, int z) { return x == 10 && y == 10 && z == 10 ? 500 : 0; });
    vrSpaceLeaping s;
    s.setVolume(infoOf(v.get()));
    s.build();
    EXPECT_TRUE(s.built);
    expectBox(s.getBox(), 8, 11, 8, 11, 8, 11);
    EXPECT_FALSE(s.isEmptyAt({10, 10, 10}));
    EXPECT_TRUE(s.isEmptyAt({2, 2, 2}));
    // The maximum over a block and its upper neighbours covers the voxel from below too.
    EXPECT_EQ(s.reachMax[size_t(1 * s.blockStrideZ + 1 * s.blocksX + 1)], 500);
    // Block (2, 2, 3) lies above the bright voxel's z-block 2, so neither it nor its upper
    // neighbours hold the voxel.
    EXPECT_EQ(s.reachMax[size_t(3 * s.blockStrideZ + 2 * s.blocksX + 2)], 0);
}

// With all ten voxels per side bright, the box ends at 8, one short of the last index 9. At 100
// nothing qualifies, and every axis ends with lo above hi.
TEST(vrSpaceLeaping, BoxNeverReachesTheLastVoxelAndAllBelowThresholdInvertsIt) {
    auto bright = vrtest::makeVolume(10, 10, 10, {1, 1, 1}, kPixelS16, [](int, int, int) { return 1000; });
    vrSpaceLeaping s;
    s.setVolume(infoOf(bright.get()));
    s.build();
    expectBox(s.getBox(), 0, 8, 0, 8, 0, 8);

    auto dark = vrtest::makeVolume(10, 10, 10, {1, 1, 1}, kPixelS16, [](int, int, int) { return 100; });
    s.setVolume(infoOf(dark.get()));
    s.build();
    const float* box = s.getBox();
    EXPECT_GT(box[0], box[1]);
    EXPECT_GT(box[2], box[3]);
    EXPECT_GT(box[4], box[5]);
}

// Voxels with x below 8 hold 300 and the rest 100. Only the first two x-blocks qualify, so x spans
// 0 to 7 while y and z span 0 to 14.
TEST(vrSpaceLeaping, ThresholdRecomputesTheBoxOnlyWhenItChanges) {
    auto v = vrtest::makeVolume(16, 16, 16, {1, 1, 1}, kPixelS16,
                                [](int x, int, int) { return x < 8 ? 300 : 100; });
    vrSpaceLeaping s;
    s.setVolume(infoOf(v.get()));
    s.build();
    expectBox(s.getBox(), 0, 7, 0, 14, 0, 14);
    const int marker[6] = {1, 2, 3, 4, 5, 6};
    // copyBox plants a marker box, so any recomputation would show as the marker being replaced.
    s.copyBox(marker);
    s.setThreshold(200);  // unchanged: the box stays as it was set
    expectBox(s.getBox(), 1, 2, 3, 4, 5, 6);
    // At 50 both values qualify and the box widens to 0 to 14 on every axis.
    s.setThreshold(50);
    expectBox(s.getBox(), 0, 14, 0, 14, 0, 14);
    s.setThreshold(-100000);  // clamped into 16 bits, not wrapped
    EXPECT_EQ(s.threshold, -32768);
    expectBox(s.getBox(), 0, 14, 0, 14, 0, 14);
}

TEST(vrSpaceLeaping, FloatBoxFollowsItsThresholdWhateverTheValueScale) {
    // PT values well below 200 (SUV-like): the box must still find them.
    auto v = vrtest::makeVolume(12, 12, 12, {1, 1, 1}, kPixelF32,
                                [](int x, int y, int z) { return x == 5 && y == 6 && z == 7 ? 4.5 : 0.0; },
                                kModalityPT);
    vrSpaceLeapingFloat s;
    s.setVolume(infoOf(v.get()));
    s.build();
    // The threshold is set after build. At 0.5 the voxel of 4.5 at (5, 6, 7) qualifies, and its
    // block is block 1 (voxels 4 to 7) on every axis.
    s.setThresholdFloat(0.5f);
    expectBox(s.getBox(), 4, 7, 4, 7, 4, 7);
    EXPECT_FALSE(s.isEmptyAt({5, 6, 7}));
    // 5.0 lies above every voxel, so the box inverts.
    s.setThresholdFloat(5.0f);
    EXPECT_GT(s.getBox()[0], s.getBox()[1]);
}

// Every block maximum is the maximum of its voxels, on grids whose sides are no multiple of
// the block (partial blocks on every upper face), for stored and float voxels.
TEST(vrSpaceLeaping, BlockMaximaAreTheMaximaOfTheirVoxels) {
    const struct {
        int nx, ny, nz;
    } grids[] = {{9, 7, 6}, {16, 12, 8}, {3, 2, 5}};
    // Values spread over -1500 to 1500, which fits both the 16-bit and the float volume.
    auto value = [](int x, int y, int z) { return static_cast<double>(((x * 37 + y * 101 + z * 53) * 7919) % 3001 - 1500); };
    for (const auto& g : grids) {
        SCOPED_TRACE(std::to_string(g.nx) + "x" + std::to_string(g.ny) + "x" + std::to_string(g.nz));
        auto stored = vrtest::makeVolume(g.nx, g.ny, g.nz, {1, 1, 1}, kPixelS16, value);
        auto real = vrtest::makeVolume(g.nx, g.ny, g.nz, {1, 1, 1}, kPixelF32, value, kModalityPT);
        vrSpaceLeaping s;
        s.setVolume(infoOf(stored.get()));
        s.build();
        vrSpaceLeapingFloat f;
        f.setVolume(infoOf(real.get()));
        f.build();
        ASSERT_EQ(s.blockMax.size(), f.blockMax.size());
        for (int bz = 0; bz < s.blocksZ; ++bz)
            for (int by = 0; by < s.blocksY; ++by)
                for (int bx = 0; bx < s.blocksX; ++bx) {
                    double m = -1e9;
                    // The loops stop at the grid edge, so a partial block's maximum takes only
                    // real voxels: for nx = 9, block 2 holds only x = 8.
                    for (int z = bz * 4; z < std::min(bz * 4 + 4, g.nz); ++z)
                        for (int y = by * 4; y < std::min(by * 4 + 4, g.ny); ++y)
                            for (int x = bx * 4; x < std::min(bx * 4 + 4, g.nx); ++x) m = std::max(m, value(x, y, z));
                    // Blocks are numbered x fastest, then y, then z, with blockStrideZ blocks to a
                    // z layer.
                    const size_t at = size_t(bz * s.blockStrideZ + by * s.blocksX + bx);
                    EXPECT_EQ(s.blockMax[at], static_cast<int16_t>(m)) << bx << "," << by << "," << bz;
                    EXPECT_FLOAT_EQ(f.blockMax[at], static_cast<float>(m)) << bx << "," << by << "," << bz;
                }
    }
}
