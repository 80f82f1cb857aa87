/*
 * Cuts one axis-aligned plane, or a slab of neighbouring planes, out of an image volume and writes
 * it as a single-image output. executeStructure runs first and builds the output record: its size,
 * its spacing and a matrix that places the plane in world space. produceContent then fills that
 * record's pixels, so it depends on the record that executeStructure sized. walkPlane maps each
 * output pixel to its voxel by index arithmetic for the orientation, combinePlanes folds a range
 * of planes into one, and sliceStarts gives both a per-slice pointer table whatever the storage.
 */
#include "imaging/reslice/isImagePlane.h"

#include <algorithm>
#include <cstring>

namespace isImageSDK {

namespace {

// Copies the display values of a record (modality, rescale, window, sign, PET values) into
// an output record, keeping the output's geometry and pixels.
void copyDisplayValues(isSliceInfo& out, const isSliceInfo& src) {
    out.modality = src.modality;
    out.rescaleIntercept = src.rescaleIntercept;
    out.rescaleSlope = src.rescaleSlope;
    out.windowWidth = src.windowWidth;
    out.windowCenter = src.windowCenter;
    out.signMode = src.signMode;
    out.acquisitionTime = src.acquisitionTime;
    out.injectionTime = src.injectionTime;
    out.timesValid = src.timesValid;
    out.halfLife = src.halfLife;
    out.decayCorrection = src.decayCorrection;
    out.decayFactor = src.decayFactor;
    out.patientSex = src.patientSex;
    out.units = src.units;
    out.totalDose = src.totalDose;
    out.patientWeight = src.patientWeight;
    out.patientSize = src.patientSize;
    out.suvFactor = src.suvFactor;
    out.scanOptions = src.scanOptions;
    out.triggerTime = src.triggerTime;
    out.spacingKnown = src.spacingKnown;
}

// Gathers plane s of the orientation into dst (width x height of the output). `slices`
// holds the start of every slice's pixels, so one-buffer volumes and slice-by-slice
// storage are walked alike.
template <class T, class Op>
void walkPlane(const T* const* slices, const int32_t d[3], int32_t orientation, int s, Op op) {
    // d holds columns, rows and slices (nx, ny, nz); op receives the output index and the sample,
    // so the same walk serves plain copies and slab folding. The sagittal output is nz wide and ny
    // high; the coronal output is nz wide and nx high.
    const int nx = d[0], ny = d[1], nz = d[2];
    const size_t sliceSize = static_cast<size_t>(nx) * ny;
    // Axial plane s is slice s itself, read in memory order.
    if (orientation == kPlaneAxial) {
        const T* src = slices[s];
        for (size_t i = 0; i < sliceSize; ++i) op(i, src[i]);
    } else if (orientation == kPlaneSagittal) {
        // Output (x = slice i, y = row j) from column nx - 1 - s. Each sample comes from
        // another row of another slice: going down the rows of a band of slices at a time
        // keeps few pages in use at once (a whole output row reads a page of every slice).
        constexpr int kBand = 16;
        // Example with nx = 512, s = 0: col = 511, and output index j * nz + i takes voxel (511,
        // j) of slice i.
        const size_t col = static_cast<size_t>(nx - 1 - s);
        for (int i0 = 0; i0 < nz; i0 += kBand) {
            // i1 caps the last band at nz, so nz = 40 gives bands [0,16), [16,32) and [32,40).
            const int i1 = std::min(i0 + kBand, nz);
            for (int j = 0; j < ny; ++j) {
                const size_t rowOut = static_cast<size_t>(j) * nz;
                const size_t at = static_cast<size_t>(j) * nx + col;
                for (int i = i0; i < i1; ++i) op(rowOut + i, slices[i][at]);
            }
        }
    } else {
        // Output (x = slice i, y = column j) from row s.
        for (int j = 0; j < nx; ++j) {
            const size_t rowOut = static_cast<size_t>(j) * nz;
            // Reads row s of slice i at column j, so the output rows run along the volume's
            // columns.
            const size_t at = static_cast<size_t>(s) * nx + j;
            for (int i = 0; i < nz; ++i) op(rowOut + i, slices[i][at]);
        }
    }
}

template <class T>
void combinePlanes(const T* const* vol, const int32_t d[3], int32_t orientation, int s0, int s1, int32_t mode, T* dst,
                   size_t count) {
    // The first plane of the range is written straight into dst, so a one-plane range (s1 <= s0)
    // returns a plain copy with no further passes.
    walkPlane<T>(vol, d, orientation, s0, [dst](size_t i, T v) { dst[i] = v; });
    if (s1 <= s0) return;
    // Max and min fold each later plane into dst in place and need no extra memory.
    if (mode == kSlabMax) {
        for (int s = s0 + 1; s <= s1; ++s)
            walkPlane<T>(vol, d, orientation, s, [dst](size_t i, T v) { if (v > dst[i]) dst[i] = v; });
    } else if (mode == kSlabMin) {
        for (int s = s0 + 1; s <= s1; ++s)
            walkPlane<T>(vol, d, orientation, s, [dst](size_t i, T v) { if (v < dst[i]) dst[i] = v; });
    } else {
        // Any other mode is accumulated in doubles seeded from the first plane, so totals are not
        // held in T; slabFinish then gets each total and the plane count. count must be the full
        // output plane size.
        std::vector<double> acc(count);
        for (size_t i = 0; i < count; ++i) acc[i] = static_cast<double>(dst[i]);
        double* a = acc.data();
        for (int s = s0 + 1; s <= s1; ++s)
            walkPlane<T>(vol, d, orientation, s, [a](size_t i, T v) { a[i] += static_cast<double>(v); });
        // n counts the planes actually folded: s0 = 1, s1 = 5 gives 5.
        const int n = s1 - s0 + 1;
        for (size_t i = 0; i < count; ++i) dst[i] = slabFinish<T>(acc[i], n, mode);
    }
}

// Three bytes per pixel, so walkPlane copies an RGB pixel whole.
struct Rgb {
    uint8_t c[3];
};

// Where every slice's pixels start: in the one volume buffer, or in each slice's own buffer
// when the volume is stored slice by slice. A slice without pixels reads as zeros.
template <class T>
std::vector<const T*> sliceStarts(const isImageData& in, std::vector<uint8_t>& zeros) {
    // Each pointer must cover nx * ny samples of T. The volume buffer is used first, and a slice's
    // own buffer only when it holds at least that many bytes.
    const size_t sliceSamples = static_cast<size_t>(in.dimensions[0]) * in.dimensions[1];
    // A negative slice count yields an empty table.
    std::vector<const T*> starts(static_cast<size_t>(std::max(in.dimensions[2], 0)));
    for (size_t z = 0; z < starts.size(); ++z) {
        const T* p = nullptr;
        if (in.contiguous && in.volumeBuffer) {
            p = reinterpret_cast<const T*>(in.volumeBuffer) + sliceSamples * z;
        } else if (const isSliceInfo* s = in.sliceAt(static_cast<int>(z));
                   s && s->pixels && s->pixelBytes() >= sliceSamples * sizeof(T)) {
            p = reinterpret_cast<const T*>(s->pixels);
        }
        if (!p) {
            // One zero slice is shared by every slice without pixels. It lives in the caller's
            // zeros vector, which must outlive the returned pointers.
            if (zeros.empty()) zeros.assign(sliceSamples * sizeof(T), 0);
            p = reinterpret_cast<const T*>(zeros.data());
        }
        starts[z] = p;
    }
    return starts;
}

}  // namespace

// On success the object carries count 1; if init fails, the half-built object is released and null
// is returned.
isImagePlane* isImagePlane::create() {
    auto* p = new isImagePlane();
    if (!p->init()) {
        p->release();
        return nullptr;
    }
    return p;
}

bool isImagePlane::init() {
    if (!isImageFilter::init()) return false;
    // sliceIndex stays -1 until an input arrives, so executeStructure's range checks reject output
    // before then.
    slabCount = 1;
    slabMode = kSlabMax;
    orientation = kPlaneAxial;
    sliceIndex = -1;
    return true;
}

void isImagePlane::setInputImage(isImageData* image) {
    isImageFilter::setInputImage(image);
    // A new input restarts at plane 0.
    sliceIndex = 0;
}

void isImagePlane::setOrientation(int32_t code) {
    // An equal value returns early, so a repeated call does not mark the filter for a rerun.
    // Orientation and index change the output's geometry as well as its pixels, so both flags are
    // raised.
    if (code == orientation) return;
    orientation = code;
    modified = contentModified = true;
}

void isImagePlane::setSliceIndex(int32_t index) {
    if (index == sliceIndex) return;
    sliceIndex = index;
    modified = contentModified = true;
}

void isImagePlane::setSlabMode(int32_t mode) {
    if (mode == slabMode) return;
    slabMode = mode;
    // Only the pixels depend on the slab mode, not the output's size or matrix.
    contentModified = true;
}

void isImagePlane::setSlabThickness(float mm) {
    float sp = 1.0f;
    if (inputImage) {
        // The spacing used is along the axis the planes step through: x for sagittal, y for
        // coronal, z for axial. Without input, or with a non-positive spacing, 1 mm is used.
        const int axis = orientation == kPlaneSagittal ? 0 : (orientation == kPlaneCoronal ? 1 : 2);
        sp = inputImage->spacing[axis];
    }
    if (!(sp > 0)) sp = 1.0f;
    const double k = std::trunc(static_cast<double>(mm) / (2.0 * sp));
    // Example: mm = 10, spacing 2 → k = 2 → 5 planes. A negative, huge or NaN k (k != k) falls
    // back to one plane.
    const int32_t count = (k < 0 || k > 1073741824.0 || k != k) ? 1 : static_cast<int32_t>(2 * k + 1);
    if (count != slabCount) {
        slabCount = count;
        contentModified = true;
    }
}

int32_t isImagePlane::getSliceCount() {
    if (!inputImage) return -1;
    int d[3];
    inputImage->getDimensions(d);
    if (orientation == kPlaneSagittal) return d[0];
    if (orientation == kPlaneCoronal) return d[1];
    return d[2];
}

int32_t isImagePlane::sliceIndexAt(engine::Vec3 world) {
    if (!inputImage) return -1;
    // The input is updated first so its matrix is current. The world point then goes into the
    // volume's local millimetres through the inverse matrix; a singular matrix gives -1.
    inputImage->update();
    engine::Mat4 inv;
    if (!inputImage->matrix.inverse(inv)) return -1;
    engine::Vec3 local = inv.transformPoint(world);
    const float* sp = inputImage->spacing;
    float c;
    int axis;
    if (orientation == kPlaneSagittal) {
        axis = 0;
        // Sagittal indices count from the last column, matching walkPlane, so the distance is
        // measured back from the far x edge.
        c = static_cast<float>(inputImage->dimensions[0] - 1) * sp[0] - local.x;
    } else if (orientation == kPlaneCoronal) {
        axis = 1;
        c = local.y;
    } else {
        axis = 2;
        c = local.z;
    }
    const float s = sp[axis] > 0 ? sp[axis] : 1.0f;
    // Rounds to the nearest plane for non-negative c: c = 7.4 mm, spacing 2.5 → 2.96 + 0.5 → 3.
    // The result is not clamped to getSliceCount.
    return static_cast<int32_t>(c / s + 0.5f);
}

void isImagePlane::executeStructure() {
    isImageData* out = getOutputImage();
    // The output is emptied before any check, so every early return leaves it without slices.
    out->clearSlices();
    out->resetGeometry();
    isImageData* in = inputImage;
    if (!in || in->sliceCount() == 0) return;

    if (!in->volume) {
        // One image or an image stack: only the axial orientation, as a copy.
        slabCount = 1;
        slabMode = kSlabMax;
        if (orientation != kPlaneAxial) return;
        // A slice is copied only when sliceAt returns one; otherwise the output stays empty.
        if (const isSliceInfo* s = in->sliceAt(sliceIndex)) out->addSliceCopy(*s);
        return;
    }

    const isSliceInfo* first = in->sliceAt(0);
    // RGB volumes are never combined into slabs; produceContent copies the single plane.
    if (in->pixelType == kPixelRGB) slabCount = 1;
    const int nx = in->dimensions[0], ny = in->dimensions[1], nz = in->dimensions[2];
    const float sx = in->spacing[0], sy = in->spacing[1], sz = in->spacing[2];
    const engine::Mat4& M = in->matrix;
    isSliceInfo* rec = nullptr;
    if (orientation == kPlaneAxial) {
        if (sliceIndex < 0 || sliceIndex >= nz) return;
        const isSliceInfo* src = in->sliceAt(sliceIndex);
        // The axial output takes the chosen slice's own matrix and pixel type, while display
        // values come from slice 0 as in the other orientations.
        rec = out->appendSlice(nx, ny, 1, sx, sy, src->pixelType, src->posture, src->headFeet, src->matrix);
        if (!rec) return;
        copyDisplayValues(*rec, *first);
        rec->filePath = src->filePath;
        rec->geometryValid = src->geometryValid;
        rec->loaded = src->loaded.load();
    } else if (orientation == kPlaneSagittal) {
        if (sliceIndex < 0 || sliceIndex >= nx) return;
        // Moves the origin to column nx - 1 - k in millimetres; for example nx = 512, k = 0 → x =
        // 511 * sx, the column that walkPlane reads.
        engine::Mat4 T = M * engine::Mat4::translation(static_cast<float>(nx - sliceIndex - 1) * sx, 0, 0);
        engine::Mat4 m;
        // Output x runs along the volume's slice axis and output y along its row axis. The normal
        // is the negated column axis, which equals z × y = -x.
        m.setColumn(0, T.column(2), 0);
        m.setColumn(1, T.column(1), 0);
        m.setColumn(2, -T.column(0), 0);
        m.setColumn(3, T.column(3), 1);
        rec = out->appendSlice(nz, ny, 1, sz, sy, first->pixelType, first->posture, first->headFeet, m);
        if (!rec) return;
        copyDisplayValues(*rec, *first);
    } else if (orientation == kPlaneCoronal) {
        if (sliceIndex < 0 || sliceIndex >= ny) return;
        // Moves the origin to row k: y = k * sy.
        engine::Mat4 T = M * engine::Mat4::translation(0, static_cast<float>(sliceIndex) * sy, 0);
        engine::Mat4 m;
        // Output x runs along the slice axis and output y along the column axis; the normal z × x
        // = y is the row axis.
        m.setColumn(0, T.column(2), 0);
        m.setColumn(1, T.column(0), 0);
        m.setColumn(2, T.column(1), 0);
        m.setColumn(3, T.column(3), 1);
        rec = out->appendSlice(nz, nx, 1, sz, sx, first->pixelType, first->posture, first->headFeet, m);
        if (!rec) return;
        copyDisplayValues(*rec, *first);
    }
}

void isImagePlane::produceContent(isImageData* in, isImageData* out) {
    if (!in || !out) return;
    // Writes into the single record sized by executeStructure; without that record nothing is
    // done.
    isSliceInfo* dst = out->sliceAt(0);
    if (!dst || !dst->pixels) return;
    if (!in->volume) {
        const isSliceInfo* src = in->sliceAt(sliceIndex);
        if (!src || !src->pixels) return;
        // Non-volume input: one frame's bytes are copied, limited to what the output record holds.
        const size_t frameBytes = static_cast<size_t>(src->columns) * src->rows * bytesPerSample(src->pixelType);
        std::memcpy(dst->pixels, src->pixels, std::min(frameBytes, dst->pixelBytes()));
        return;
    }
    const int32_t* d = in->dimensions;
    const int axisLen = orientation == kPlaneSagittal ? d[0] : (orientation == kPlaneCoronal ? d[1] : d[2]);
    if (sliceIndex < 0 || sliceIndex >= axisLen) return;
    // The slab range is centred on the plane and clamped to the axis. For slabCount 5 and
    // sliceIndex 3 it is planes 1..5. For sliceIndex 0 it is -2..2, clamped to 0..2, so a slab at
    // the edge folds fewer planes.
    int s0 = slabCount < 2 ? sliceIndex : sliceIndex - slabCount / 2;
    int s1 = s0 + std::max(slabCount, 1) - 1;
    s0 = std::clamp(s0, 0, axisLen - 1);
    s1 = std::clamp(s1, 0, axisLen - 1);
    const size_t count = static_cast<size_t>(dst->columns) * dst->rows;

    // zeros and each temporary pointer table live until the end of the call that uses them, which
    // covers every read through them.
    std::vector<uint8_t> zeros;
    switch (in->pixelType) {
        case kPixelU8:
            combinePlanes<uint8_t>(sliceStarts<uint8_t>(*in, zeros).data(), d, orientation, s0, s1, slabMode, dst->pixels, count);
            break;
        case kPixelS16:
            combinePlanes<int16_t>(sliceStarts<int16_t>(*in, zeros).data(), d, orientation, s0, s1, slabMode,
                                   reinterpret_cast<int16_t*>(dst->pixels), count);
            break;
        case kPixelU16:
            combinePlanes<uint16_t>(sliceStarts<uint16_t>(*in, zeros).data(), d, orientation, s0, s1, slabMode,
                                    reinterpret_cast<uint16_t*>(dst->pixels), count);
            break;
        case kPixelF32:
            combinePlanes<float>(sliceStarts<float>(*in, zeros).data(), d, orientation, s0, s1, slabMode,
                                 reinterpret_cast<float*>(dst->pixels), count);
            break;
        case kPixelRGB: {
            Rgb* o = reinterpret_cast<Rgb*>(dst->pixels);
            // RGB ignores the slab and copies plane sliceIndex only.
            walkPlane<Rgb>(sliceStarts<Rgb>(*in, zeros).data(), d, orientation, sliceIndex,
                           [o](size_t i, Rgb v) { o[i] = v; });
            break;
        }
        // Other pixel types leave the output pixels as they are.
        default:
            break;
    }
}

}  // namespace isImageSDK
