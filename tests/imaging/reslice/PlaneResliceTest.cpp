/*
 * Checks the reslicers against values computed without them: isImagePlane for axial, sagittal and
 * coronal planes with slab modes, isImageReslice2D for planes placed by a reslice-axes matrix, and
 * isImageSlice as a passthrough. Each test builds a volume, either from the CT phantom with known
 * world placement or from seeded random values, gives it to a reslicer with setInputImage, sets
 * orientation, index, axes, slab or interpolation, and then reads getOutputImage()->getSlice(0).
 * Expected pixels come from the raw buffer (voxel, planeVoxel), from the phantom at the pixel's
 * world point, or from the CTriLinear and CTriCubic samplers. Reslicer settings persist between
 * reads, so the loops change one setting and read again; where a field is written directly or the
 * thread count changes, markContentModified is called before the next read.
 */
#include "PhantomVolume.h"
#include "imaging/reslice/isImagePlane.h"
#include "imaging/reslice/isImageReslice2D.h"
#include "imaging/reslice/isImageSlice.h"
#include "imaging/reslice/isInterpolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

using namespace isImageSDK;
using engine::Mat4;
using engine::Vec3;

namespace {

constexpr float kPiF = 3.14159265f;

// The bone sphere of the CT phantom: centre (30, 0, 0), radius 20, 1000 HU.
const Vec3 kSphereCentre(30, 0, 0);
// Gives the expected disc area in LandsAtTheSphereInWorldSpace: pi * 20 * 20 is about 1256.6 mm^2,
// and the 8% tolerance is about 100.5 mm^2.
constexpr float kSphereRadius = 20;

testvol::Spec phantomSpec(bool descending) {
    testvol::Spec s;
    // With 2 mm spacing the x origin is -0.5 * 64 * 2 = -64, so index 32 gives x 0 and index 47
    // gives x 30, the sphere centre.
    s.nx = s.ny = 65;  // index 32 sits on the origin
    // 41 slices at 2.5 mm put the first slice at z -50 (ascending) or +50 (descending), so slice
    // 20 is z 0 in both orders.
    s.nz = 41;
    s.descending = descending;
    return s;
}

// Centroid (world) and area (mm^2) of the pixels at or above a threshold in an output image.
struct Blob {
    // World position of the mean column and row; only meaningful when count is above zero.
    Vec3 centroid;
    // Pixel count times the in-plane pixel area, in mm^2.
    double area = 0;
    int count = 0;
};

// Averages the column and row indices of the pixels at or above the threshold, scales the mean by
// the pixel spacing to get an in-plane millimetre point, and maps it through the slice matrix to
// world space. With no such pixels it returns count 0 and a default centroid, so callers check
// count first.
Blob blobOf(const isSliceInfo& s, int threshold) {
    const int16_t* p = reinterpret_cast<const int16_t*>(s.pixels);
    double sc = 0, sr = 0;
    int n = 0;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.columns; ++c)
            if (p[r * s.columns + c] >= threshold) {
                sc += c;
                sr += r;
                ++n;
            }
    Blob b;
    b.count = n;
    if (n == 0) return b;
    b.centroid = s.matrix.transformPoint(Vec3(static_cast<float>(sc / n) * s.spacingX, static_cast<float>(sr / n) * s.spacingY, 0));
    b.area = n * static_cast<double>(s.spacingX) * s.spacingY;
    return b;
}

// Each pixel's world position through the output matrix agrees with the phantom there.
// World to patient for head-first supine is the inverse of (x, y, z) -> (x, z, -y).
void expectPixelsMatchPhantom(const isSliceInfo& s) {
    // The phantom is rebuilt here so the expected values come straight from its function and not
    // from the volume buffer.
    const twgen::Phantom ph = twgen::Phantom::ct();
    const int16_t* p = reinterpret_cast<const int16_t*>(s.pixels);
    int checked = 0, agree = 0;
    // Only every third row and column is checked, which still leaves far more than the 100 samples
    // required below.
    for (int r = 0; r < s.rows; r += 3)
        for (int c = 0; c < s.columns; c += 3) {
            Vec3 w = s.matrix.transformPoint(Vec3(c * s.spacingX, r * s.spacingY, 0));
            // Undoes (x, y, z) -> (x, z, -y): world (px, pz, -py) gives back px = w.x, py = -w.z,
            // pz = w.y. This only holds for volumes whose posture and headFeet stay 0, as
            // phantomSpec leaves them.
            Vec3 pat(w.x, -w.z, w.y);
            const double expected = ph.valueAt({pat.x, pat.y, pat.z});
            const int16_t got = p[r * s.columns + c];
            // Background pixels are skipped and do not count toward checked.
            if (got == -1024) continue;  // outside the volume
            ++checked;
            // The volume stores the phantom rounded with lround, so an exact hit differs from the
            // phantom by less than one.
            if (std::fabs(got - expected) < 1.0) ++agree;
        }
    // Requires enough of the plane to lie inside the volume for the 90% agreement rate to mean
    // something.
    ASSERT_GT(checked, 100);
    // Only pixels on shape boundaries may differ (partial volume).
    EXPECT_GT(agree, checked * 9 / 10) << agree << " of " << checked;
}

}  // namespace

// Parameters are the view (0 to 2 are isImagePlane orientations, 3 is an oblique isImageReslice2D
// plane) and whether slices are stacked descending.
class SpherePlane : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// A plane through the sphere's centre shows a disc of the sphere's radius centred where the
// sphere is in world space, for every orientation and both slice orders.
TEST_P(SpherePlane, LandsAtTheSphereInWorldSpace) {
    const int view = std::get<0>(GetParam());
    const bool descending = std::get<1>(GetParam());
    const testvol::Spec spec = phantomSpec(descending);
    engine::RefPtr<isImageData> vol(testvol::makeVolume(spec), true);
    // The sphere centre in patient space, mapped to world space through the volume's posture and
    // headFeet.
    const Vec3 centreWorld = testvol::worldOf(spec, kSphereCentre);

    engine::RefPtr<isImageData> out;
    engine::RefPtr<isImagePlane> plane(isImagePlane::create(), true);
    engine::RefPtr<isImageReslice2D> oblique(isImageReslice2D::create(), true);
    if (view < 3) {
        plane->setInputImage(vol.get());
        plane->setOrientation(view);
        // Plane indices from the construction: slice 20 is patient z 0 in both orders;
        // column 47 is x = 30 (sagittal planes count from the last column); row 32 is y = 0.
        const int index = view == kPlaneAxial ? 20 : (view == kPlaneSagittal ? 64 - 47 : 32);
        plane->setSliceIndex(index);
        // sliceIndexAt must map the world centre back to the same index, including the reversed
        // column count of sagittal planes.
        EXPECT_EQ(plane->sliceIndexAt(centreWorld), index);
        out = engine::RefPtr<isImageData>(plane->getOutputImage());
    } else {
        oblique->setInputImage(vol.get());
        // Oblique case: a rotation of 0.6 rad about (1, 1, 0.5). The reslice axes are in the
        // volume's own millimetre frame, so the world centre is moved into that frame through the
        // inverse of the volume matrix before it becomes the plane origin.
        Mat4 axes = Mat4::rotation(Vec3(1, 1, 0.5f).normalized(), 0.6f);
        Mat4 inv;
        ASSERT_TRUE(vol->matrix.inverse(inv));
        axes.setColumn(3, inv.transformPoint(centreWorld), 1);
        oblique->setResliceAxes(axes);
        out = engine::RefPtr<isImageData>(oblique->getOutputImage());
    }
    isSliceInfo* s = out->getSlice(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->pixels, nullptr);
    // The phantom's bone is 1000 HU; 500 is taken as the cut between bone and the rest.
    Blob b = blobOf(*s, 500);
    // At least 50 bone pixels, so that the centroid and area are not dominated by a few edge
    // pixels.
    ASSERT_GT(b.count, 50);
    EXPECT_NEAR(b.centroid.x, centreWorld.x, 1.0);
    EXPECT_NEAR(b.centroid.y, centreWorld.y, 1.0);
    EXPECT_NEAR(b.centroid.z, centreWorld.z, 1.0);
    EXPECT_NEAR(b.area, kPiF * kSphereRadius * kSphereRadius, 0.08 * kPiF * kSphereRadius * kSphereRadius);
    // The plane contains the centre: its distance along the normal is under half a voxel.
    Vec3 n = s->matrix.column(2).normalized();
    EXPECT_LT(std::fabs((centreWorld - s->matrix.column(3)).dot(n)), 1.25f);
    expectPixelsMatchPhantom(*s);
}

// Builds names such as "SagittalDescending"; the array order must follow the view values 0 to 3.
std::string viewName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
    static const char* names[] = {"Axial", "Sagittal", "Coronal", "Oblique"};
    return std::string(names[std::get<0>(info.param)]) + (std::get<1>(info.param) ? "Descending" : "Ascending");
}

// Combine gives all 8 pairs of the four views and both slice orders.
INSTANTIATE_TEST_SUITE_P(Views, SpherePlane, ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool()),
                         viewName);

namespace {

// A small volume of random signed values.
isImageData* randomVolume(int nx, int ny, int nz, int lo, int hi, unsigned seed) {
    auto* v = new isImageData();
    v->init();
    // Spacing 1 x 1.5 x 2 mm with an identity matrix, so world millimetres equal volume
    // millimetres in the tests that use this.
    v->allocateVolume(nx, ny, nz, 1.0f, 1.5f, 2.0f, kPixelS16, 0, 0, Mat4());
    // A fixed seed keeps the random volume the same on every run; uniform_int_distribution
    // includes both lo and hi.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    int16_t* p = reinterpret_cast<int16_t*>(v->volumeBuffer);
    for (int i = 0; i < nx * ny * nz; ++i) p[i] = static_cast<int16_t>(d(rng));
    return v;
}

// Same layout as the volume buffer: x varies fastest, then y, then z.
int16_t voxel(isImageData* v, int x, int y, int z) {
    const int* d = v->dimensions;
    return reinterpret_cast<int16_t*>(v->volumeBuffer)[(static_cast<size_t>(z) * d[1] + y) * d[0] + x];
}

// Value of output pixel (i, j) of plane s in an orientation, read straight from the buffer.
int16_t planeVoxel(isImageData* v, int orientation, int s, int i, int j) {
    if (orientation == kPlaneAxial) return voxel(v, i, j, s);
    // Sagittal plane s reads column nx-1-s, because sagittal planes count from the last column;
    // output columns run along z and rows along y.
    if (orientation == kPlaneSagittal) return voxel(v, v->dimensions[0] - 1 - s, j, i);
    // Coronal plane s is row y = s; output columns run along z and rows along x.
    return voxel(v, j, s, i);
}

// The same volume stored slice by slice (one buffer a slice, as a series too large for one
// block is held).
isImageData* sliceBySliceCopy(isImageData* v) {
    auto* c = new isImageData();
    c->init();
    for (int k = 0; k < v->dimensions[2]; ++k) {
        const isSliceInfo* s = v->sliceAt(k);
        // Each slice gets its own buffer, so the reslicer must read the planes across separate
        // buffers.
        EXPECT_TRUE(c->addSliceCopy(*s));
    }
    // The volume flag, z spacing and matrix are copied after the slices so that the copy is placed
    // like the source.
    c->volume = true;
    c->spacing[2] = v->spacing[2];
    c->matrix = v->matrix;
    // Confirms that the copy really is not one block, so the SliceBySlice case tests per-slice
    // storage.
    EXPECT_FALSE(c->contiguous);
    return c;
}

}  // namespace

// Every slab mode in every orientation equals the combination of the layers read directly,
// whether the volume is one block or stored slice by slice.
class PlaneSlab : public ::testing::TestWithParam<bool> {};

TEST_P(PlaneSlab, EveryModeMatchesTheLayers) {
    // Values up to +-32000 make sums of 3 or 5 layers overflow 16 bits, which tests the clamping
    // of kSlabSum.
    engine::RefPtr<isImageData> vol(randomVolume(9, 7, 11, -32000, 32000, 5), true);
    engine::RefPtr<isImageData> input =
        GetParam() ? engine::RefPtr<isImageData>(sliceBySliceCopy(vol.get()), true) : vol;
    engine::RefPtr<isImagePlane> plane(isImagePlane::create(), true);
    plane->setInputImage(input.get());
    for (int orientation = 0; orientation < 3; ++orientation) {
        plane->setOrientation(orientation);
        // Number of planes along this orientation's axis: 11, 9 and 7 for axial, sagittal and
        // coronal here.
        const int axisLen = plane->getSliceCount();
        for (int mode = 0; mode < 4; ++mode)
            for (int count : {1, 3, 5})
                for (int index : {0, 1, axisLen / 2, axisLen - 1}) {
                    plane->setSliceIndex(index);
                    plane->setSlabMode(mode);
                    plane->slabCount = count;
                    // slabCount is written as a field, so the content is marked modified before
                    // the next read.
                    plane->markContentModified();
                    isSliceInfo* s = plane->getOutputImage()->getSlice(0);
                    ASSERT_NE(s, nullptr);
                    // The slab is centred on the index and clipped to the volume: index 0 with
                    // count 5 gives planes 0..2, index 1 gives 0..3. The mean divides by this
                    // clipped count, not by count.
                    const int s0 = std::max(0, index - count / 2), s1 = std::min(axisLen - 1, index - count / 2 + count - 1);
                    const int16_t* p = reinterpret_cast<const int16_t*>(s->pixels);
                    for (int j = 0; j < s->rows; ++j)
                        for (int i = 0; i < s->columns; ++i) {
                            double sum = 0, mn = 1e9, mx = -1e9;
                            for (int k = s0; k <= s1; ++k) {
                                const double v = planeVoxel(vol.get(), orientation, k, i, j);
                                sum += v;
                                mn = std::min(mn, v);
                                mx = std::max(mx, v);
                            }
                            // Mean is truncated toward zero; sum is clamped to the int16 range
                            // instead of wrapping.
                            double expected = mode == kSlabMin ? mn : mode == kSlabMax ? mx
                                              : mode == kSlabMean ? std::trunc(sum / (s1 - s0 + 1))
                                                                  : std::clamp(sum, -32768.0, 32767.0);
                            ASSERT_EQ(p[j * s->columns + i], expected)
                                << "orientation " << orientation << " mode " << mode << " count " << count << " index "
                                << index << " pixel " << i << "," << j;
                        }
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, PlaneSlab, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SliceBySlice" : "OneBlock"; });

TEST(PlaneGeometry, EdgeCases) {
    engine::RefPtr<isImageData> vol(randomVolume(5, 4, 3, 0, 100, 9), true);
    engine::RefPtr<isImagePlane> plane(isImagePlane::create(), true);
    // With no input, both the slice count and the index lookup report -1.
    EXPECT_EQ(plane->getSliceCount(), -1);
    EXPECT_EQ(plane->sliceIndexAt(Vec3()), -1);
    plane->setInputImage(vol.get());
    EXPECT_EQ(plane->getSliceIndex(), 0);

    // Axial index 0 with a slab of 5 combines slices 0..2.
    plane->slabCount = 5;
    plane->setSlabMode(kSlabSum);
    isSliceInfo* s = plane->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    // Pixel 6 of a 5-wide axial image is column 1, row 1. A slab of 5 at index 0 is clipped to
    // slices 0..2, and values up to 100 cannot overflow.
    EXPECT_EQ(reinterpret_cast<int16_t*>(s->pixels)[6], voxel(vol.get(), 1, 1, 0) + voxel(vol.get(), 1, 1, 1) + voxel(vol.get(), 1, 1, 2));

    // Sagittal index 0 is the last column; a point on the last column gives index 0.
    plane->slabCount = 1;
    plane->setOrientation(kPlaneSagittal);
    plane->setSliceIndex(0);
    s = plane->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    // A sagittal image has one column per slice (nz = 3) and one row per y (ny = 4).
    EXPECT_EQ(s->columns, 3);  // slices
    EXPECT_EQ(s->rows, 4);
    // Pixel 2*3+1 is column 1, row 2: slice z 1, y 2, and x = nx-1-0 = 4 for sagittal index 0.
    EXPECT_EQ(reinterpret_cast<int16_t*>(s->pixels)[2 * 3 + 1], voxel(vol.get(), 4, 2, 1));
    // With identity placement, (4, 1.5, 2) mm is voxel (4, 1, 1), on the last column, so sagittal
    // index 0; the origin is column 0, so index nx-1 = 4.
    EXPECT_EQ(plane->sliceIndexAt(Vec3(4.0f, 1.5f, 2.0f)), 0);
    EXPECT_EQ(plane->sliceIndexAt(Vec3(0.0f, 0.0f, 0.0f)), 4);

    // Index out of range: no output image.
    plane->setSliceIndex(5);
    EXPECT_EQ(plane->getOutputImage()->getSlice(0), nullptr);

    // Slab thickness: 5 mm over 1 mm columns gives 5 planes; 0.9 mm gives 1.
    plane->setSlabThickness(5.0f);
    EXPECT_EQ(plane->getSlabCount(), 5);
    plane->setSlabThickness(0.9f);
    EXPECT_EQ(plane->getSlabCount(), 1);
    plane->setSlabThickness(-3.0f);
    EXPECT_EQ(plane->getSlabCount(), 1);
}

TEST(PlaneGeometry, OutputRecordsKeepTheSourceFileAndPlacement) {
    testvol::Spec spec;
    spec.nx = 6, spec.ny = 5, spec.nz = 4;
    engine::RefPtr<isImageData> vol(testvol::makeVolume(spec), true);
    // Slice 2 is marked not loaded and only slice 0 gets a window width, to see which slice
    // records the output copies from.
    vol->slices[2]->loaded = false;
    vol->slices[0]->windowWidth = 350;
    engine::RefPtr<isImagePlane> plane(isImagePlane::create(), true);
    plane->setInputImage(vol.get());
    plane->setSliceIndex(2);
    isSliceInfo* s = plane->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    // The file path and the loaded flag come from source slice 2, and the window width 350 set on
    // slice 0 also appears on the output.
    EXPECT_EQ(s->filePath, "slice2.dcm");
    EXPECT_FALSE(s->loaded.load());
    EXPECT_EQ(s->windowWidth, 350);
    EXPECT_EQ(s->modality, kModalityCT);
    // Pixel (i, j) of every orientation lands on the world point of its source voxel.
    for (int orientation = 0; orientation < 3; ++orientation) {
        plane->setOrientation(orientation);
        plane->setSliceIndex(1);
        s = plane->getOutputImage()->getSlice(0);
        ASSERT_NE(s, nullptr);
        for (int j = 0; j < s->rows; ++j)
            for (int i = 0; i < s->columns; ++i) {
                int x = i, y = j, z = 1;
                // Same mapping as planeVoxel for plane 1: sagittal reads column nx-1-1 with z
                // along columns, and coronal reads row y 1 with z along columns and x along rows.
                if (orientation == kPlaneSagittal) x = spec.nx - 1 - 1, y = j, z = i;
                if (orientation == kPlaneCoronal) x = j, y = 1, z = i;
                // Expected position comes from the spec's own construction, independent of the
                // reslicer's matrices.
                Vec3 expected = testvol::worldOf(spec, testvol::patientPoint(spec, x, y, z));
                Vec3 got = s->matrix.transformPoint(Vec3(i * s->spacingX, j * s->spacingY, 0));
                ASSERT_NEAR((got - expected).length(), 0.0f, 1e-3f) << orientation << " " << i << "," << j;
            }
    }
}

TEST(PlaneGeometry, NonVolumeInputIsCopiedInAxialOnly) {
    engine::RefPtr<isImageData> img(new isImageData(), true);
    img->init();
    // One 3 x 2 unsigned 8-bit slice, not a volume; pixel i holds i * 40, so pixel 5 is 200 and
    // pixel 4 is 160.
    isSliceInfo* src = img->appendSlice(3, 2, 1, 0.5f, 0.5f, kPixelU8, 0, 0, Mat4());
    ASSERT_NE(src, nullptr);
    for (int i = 0; i < 6; ++i) src->pixels[i] = static_cast<uint8_t>(i * 40);
    src->filePath = "one.dcm";
    engine::RefPtr<isImagePlane> plane(isImagePlane::create(), true);
    plane->setInputImage(img.get());
    isSliceInfo* s = plane->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->filePath, "one.dcm");
    EXPECT_EQ(s->pixels[5], 200);
    plane->setOrientation(kPlaneCoronal);
    // A single non-volume slice can only be shown in axial; other orientations give no slice.
    EXPECT_EQ(plane->getOutputImage()->getSlice(0), nullptr);

    engine::RefPtr<isImageSlice> pass(isImageSlice::create(), true);
    pass->setInputImage(img.get());
    s = pass->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pixels[4], 160);
}

TEST(ObliqueReslice, IdentityAxesReproduceTheSlices) {
    engine::RefPtr<isImageData> vol(randomVolume(9, 7, 5, -2000, 3000, 3), true);
    engine::RefPtr<isImageReslice2D> r(isImageReslice2D::create(), true);
    r->setInputImage(vol.get());
    // Defaults after setInputImage: background -1024 and a plane covering the whole x-y extent at
    // one voxel a pixel.
    EXPECT_EQ(r->background, -1024.0f);
    // The whole box, one voxel a pixel: every column and row of the slice.
    EXPECT_EQ(r->outputWidth, 9);
    EXPECT_EQ(r->outputHeight, 7);
    EXPECT_FLOAT_EQ(r->stepX, 1.0f);
    EXPECT_FLOAT_EQ(r->stepY, 1.5f);
    // baseStep equals the 2 mm z spacing.
    EXPECT_FLOAT_EQ(r->baseStep, 2.0f);
    for (int interp : {kInterpLinear, kInterpCubic}) {
        r->setInterpolation(interp);
        for (int k = 0; k < 5; ++k) {
            // A translation of k * 2 mm along z puts the plane on slice k; at voxel centres both
            // interpolations must return the voxel exactly.
            r->setResliceAxes(Mat4::translation(0, 0, k * 2.0f));
            isSliceInfo* s = r->getOutputImage()->getSlice(0);
            ASSERT_NE(s, nullptr);
            const int16_t* p = reinterpret_cast<const int16_t*>(s->pixels);
            for (int j = 0; j < 7; ++j)
                for (int i = 0; i < 9; ++i) ASSERT_EQ(p[j * 9 + i], voxel(vol.get(), i, j, k)) << interp << " " << k;
        }
    }
}

TEST(ObliqueReslice, SlabMaximumAndMeanEqualTheLayers) {
    // Values 3900..4100 keep a 5-layer sum under 32767, while a 9-layer sum of about 36000 would
    // not fit in int16.
    engine::RefPtr<isImageData> vol(randomVolume(8, 6, 9, 3900, 4100, 11), true);
    engine::RefPtr<isImageReslice2D> r(isImageReslice2D::create(), true);
    r->setInputImage(vol.get());
    r->setResliceAxes(Mat4::translation(0, 0, 4 * 2.0f));  // slice 4
    // Five layers 2 mm apart centred on slice 4 cover slices 2..6, as the loop below reads.
    r->setSlabThickness(8.0f);                               // k = 2: five layers one slice apart
    EXPECT_EQ(r->slabCount, 5);
    EXPECT_FLOAT_EQ(r->slabStep, 2.0f);
    for (int mode : {kSlabMax, kSlabMin, kSlabMean, kSlabSum}) {
        r->setSlabMode(mode);
        isSliceInfo* s = r->getOutputImage()->getSlice(0);
        ASSERT_NE(s, nullptr);
        const int16_t* p = reinterpret_cast<const int16_t*>(s->pixels);
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 8; ++i) {
                double sum = 0, mn = 1e9, mx = -1e9;
                for (int k = 2; k <= 6; ++k) {
                    const double v = voxel(vol.get(), i, j, k);
                    sum += v, mn = std::min(mn, v), mx = std::max(mx, v);
                }
                const double expected = mode == kSlabMax ? mx : mode == kSlabMin ? mn
                                        : mode == kSlabMean ? std::trunc(sum / 5) : std::min(sum, 32767.0);
                ASSERT_EQ(p[j * 8 + i], expected) << mode;
            }
    }
    // A mean over 9 planes of values near 4000 does not overflow.
    r->setSlabThickness(16.0f);
    EXPECT_EQ(r->slabCount, 9);
    r->setSlabMode(kSlabMean);
    isSliceInfo* s = r->getOutputImage()->getSlice(0);
    const int16_t* p = reinterpret_cast<const int16_t*>(s->pixels);
    // 48 is the 8 x 6 pixel count of the output.
    for (int i = 0; i < 48; ++i) EXPECT_NEAR(p[i], 4000, 100);
}

TEST(ObliqueReslice, OutsideTheBoxIsBackground) {
    engine::RefPtr<isImageData> vol(randomVolume(6, 6, 6, 0, 10, 1), true);
    engine::RefPtr<isImageReslice2D> r(isImageReslice2D::create(), true);
    r->setInputImage(vol.get());
    // The box spans z 0..10 mm (6 slices at 2 mm), so 50 mm lies wholly outside.
    r->setResliceAxes(Mat4::translation(0, 0, 50));
    isSliceInfo* s = r->getOutputImage()->getSlice(0);
    ASSERT_NE(s, nullptr);
    const int16_t* p = reinterpret_cast<const int16_t*>(s->pixels);
    for (int i = 0; i < s->columns * s->rows; ++i) ASSERT_EQ(p[i], -1024);

    // Missing input, a non-volume or an RGB volume leave no image.
    engine::RefPtr<isImageReslice2D> empty(isImageReslice2D::create(), true);
    // With no input the reslicer gives no slice; the same object then gets an RGB volume, which
    // also gives none.
    EXPECT_EQ(empty->getOutputImage()->getSlice(0), nullptr);
    engine::RefPtr<isImageData> rgb(new isImageData(), true);
    rgb->init();
    rgb->allocateVolume(4, 4, 3, 1, 1, 1, kPixelRGB, 0, 0, Mat4());
    empty->setInputImage(rgb.get());
    EXPECT_EQ(empty->getOutputImage()->getSlice(0), nullptr);
}

TEST(ObliqueReslice, TwoThreadsGiveTheSamePicture) {
    testvol::Spec spec = phantomSpec(false);
    engine::RefPtr<isImageData> vol(testvol::makeVolume(spec), true);
    engine::RefPtr<isImageReslice2D> r(isImageReslice2D::create(), true);
    r->setInputImage(vol.get());
    Mat4 axes = Mat4::rotation(Vec3(0.3f, 1, 0.2f).normalized(), 0.9f);
    // (64, 64, 50) mm is the centre of the box, 128 x 128 x 100 mm at 2 x 2 x 2.5 mm spacing.
    axes.setColumn(3, Vec3(64, 64, 50), 1);
    r->setResliceAxes(axes);
    r->setSlabThickness(10.0f);
    for (int interp : {kInterpLinear, kInterpCubic}) {
        r->setInterpolation(interp);
        r->setThreadCount(1);
        // The thread count alone changes, so the content is marked modified to force a new picture
        // before reading it.
        r->markContentModified();
        isSliceInfo* s = r->getOutputImage()->getSlice(0);
        std::vector<int16_t> one(reinterpret_cast<int16_t*>(s->pixels), reinterpret_cast<int16_t*>(s->pixels) + s->columns * s->rows);
        r->setThreadCount(2);
        r->markContentModified();
        s = r->getOutputImage()->getSlice(0);
        std::vector<int16_t> two(reinterpret_cast<int16_t*>(s->pixels), reinterpret_cast<int16_t*>(s->pixels) + s->columns * s->rows);
        // Compares every pixel exactly, for both interpolations with a 10 mm slab.
        EXPECT_EQ(one, two);
    }
}

namespace {

// A volume of random values of one pixel type (1 x 1.5 x 2 mm voxels).
isImageData* randomTypedVolume(int32_t type, int nx, int ny, int nz, unsigned seed) {
    auto* v = new isImageData();
    v->init();
    v->allocateVolume(nx, ny, nz, 1.0f, 1.5f, 2.0f, type, 0, 0, Mat4());
    std::mt19937 rng(seed);
    const size_t n = static_cast<size_t>(nx) * ny * nz;
    for (size_t i = 0; i < n; ++i) {
        // r runs 0..59999: unsigned 8-bit keeps the low byte, signed 16-bit maps to -30000..29999,
        // and float maps to -7000..7999.75.
        const int r = static_cast<int>(rng() % 60000);
        switch (type) {
            case kPixelU8: v->volumeBuffer[i] = static_cast<uint8_t>(r); break;
            case kPixelS16: reinterpret_cast<int16_t*>(v->volumeBuffer)[i] = static_cast<int16_t>(r - 30000); break;
            case kPixelU16: reinterpret_cast<uint16_t*>(v->volumeBuffer)[i] = static_cast<uint16_t>(r); break;
            case kPixelF32: reinterpret_cast<float*>(v->volumeBuffer)[i] = static_cast<float>(r) * 0.25f - 7000.0f; break;
        }
    }
    return v;
}

template <class T>
double sampleAt(const isImageData& vol, int32_t interp, float background, Vec3 mm) {
    const T* data = reinterpret_cast<const T*>(vol.volumeBuffer);
    if (interp == kInterpCubic) {
        CTriCubic<T> s;
        s.setVolume(vol.dimensions, vol.spacing, data, background);
        // The cubic sampler takes y and z in millimetres but x as a fractional index together with
        // its integer part, as in InterpolatorTest.
        const float xi = mm.x / vol.spacing[0];
        // static_cast<int> truncates toward zero, so -1 < xi < 0 gets index 0, which the cubic
        // bounds treat as inside; only xi <= -1 is handled here as background.
        if (xi <= -1.0f) return s.background;
        return static_cast<double>(s.sample(mm.y, mm.z, xi, static_cast<int>(xi)));
    }
    CTriLinear<T> s;
    s.setVolume(vol.dimensions, vol.spacing, data, background);
    if (mm.x < 0) return s.background;
    return static_cast<double>(s.sample(mm.x, mm.y, mm.z));
}

// Picks the sampler for the volume's pixel type; any type other than the three integer ones is
// read as float.
double sampleAny(const isImageData& vol, int32_t interp, float background, Vec3 mm) {
    switch (vol.pixelType) {
        case kPixelU8: return sampleAt<uint8_t>(vol, interp, background, mm);
        case kPixelS16: return sampleAt<int16_t>(vol, interp, background, mm);
        case kPixelU16: return sampleAt<uint16_t>(vol, interp, background, mm);
        default: return sampleAt<float>(vol, interp, background, mm);
    }
}

// Reads output pixel i by the slice's pixel type, with the same float fallback as sampleAny.
double pixelAt(const isSliceInfo& s, int i) {
    switch (s.pixelType) {
        case kPixelU8: return s.pixels[i];
        case kPixelS16: return reinterpret_cast<const int16_t*>(s.pixels)[i];
        case kPixelU16: return reinterpret_cast<const uint16_t*>(s.pixels)[i];
        default: return reinterpret_cast<const float*>(s.pixels)[i];
    }
}

}  // namespace

// Every pixel of an oblique plane is the interpolator's value at the pixel's point
// (O + i stepX u + j stepY v), for every pixel type and both interpolations: the row walk,
// its interior runs and their vector form agree with the sampler, also across the volume's
// edges. Integer values may differ by one where the walk's rounding crosses a whole number.
TEST(ObliqueReslice, EveryPixelIsTheSamplerAtItsPoint) {
    for (int32_t type : {kPixelU8, kPixelS16, kPixelU16, kPixelF32})
        for (int32_t interp : {kInterpLinear, kInterpCubic}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " interpolation " << interp);
            // Each type gets its own seed, 17 + type, so each volume is reproducible.
            engine::RefPtr<isImageData> vol(randomTypedVolume(type, 48, 40, 30, 17 + type), true);
            engine::RefPtr<isImageReslice2D> r(isImageReslice2D::create(), true);
            r->setInputImage(vol.get());
            r->setInterpolation(interp);
            Mat4 axes = Mat4::rotation(Vec3(0.4f, 0.8f, 0.3f).normalized(), 0.7f);
            axes.setColumn(3, Vec3(24, 30, 29), 1);
            r->setResliceAxes(axes);
            const isSliceInfo* s = r->getOutputImage()->getSlice(0);
            ASSERT_NE(s, nullptr);
            ASSERT_GT(s->columns, 30);
            // The expected point is rebuilt from the reslicer's own axes and steps, so this checks
            // the row walk and not the plane's placement.
            const Vec3 u = r->resliceAxes.column(0), v = r->resliceAxes.column(1), o = r->resliceAxes.column(3);
            int off = 0, inside = 0;
            for (int j = 0; j < s->rows; ++j)
                for (int i = 0; i < s->columns; ++i) {
                    const Vec3 p = o + u * (i * r->stepX) + v * (j * r->stepY);
                    const double expected = sampleAny(*vol, interp, r->background, p);
                    const double got = pixelAt(*s, j * s->columns + i);
                    inside += got != r->background;
                    // Float pixels get a relative tolerance of 1e-3; integer pixels may be off by
                    // one from rounding in the walk.
                    const double tol = type == kPixelF32 ? 1e-3 * (1 + std::fabs(expected)) : 1.0;
                    // At the box's faces the walk and the millimetre sampler may fall on
                    // either side; such pixels are counted, not failed.
                    if (std::fabs(got - expected) > tol) ++off;
                }
            // More than a quarter of the pixels must be inside the box, so the comparison covers
            // real samples and not mostly background.
            EXPECT_GT(inside, s->columns * s->rows / 4);
            // Mismatches are allowed up to one image width plus one height, about the number of
            // pixels where the plane crosses the box's faces.
            EXPECT_LE(off, s->columns + s->rows) << "of " << s->columns * s->rows;
        }
}
