/*
 * Manages the pixel memory of an image data object, a list of isSliceInfo slices whose pixels live
 * in one of three places: one contiguous volume block, a memory mapping adopted in place of that
 * block, or separate per-slice buffers marked ownsPixels. allocateVolume builds a regular volume,
 * using one block when n > 1 and separate buffers otherwise or when the block cannot be had.
 * appendSlice grows a stack one slice at a time, and adoptMappedPixels swaps the block for a
 * mapping. clearSlices is the one release path for all three kinds, and the public getters update
 * the pipeline before reading.
 */
#include "imaging/data/isImageData.h"

#include <sys/mman.h>

#include <cstring>

namespace isImageSDK {

isSliceInfo::~isSliceInfo() {
    if (ownsPixels) freePixels(pixels);
}

size_t isSliceInfo::pixelBytes() const {
    // Frames below 1 count as 1 and negative sizes as 0; for example, 512 × 512 with one frame and
    // 2-byte samples gives 524288 bytes.
    return static_cast<size_t>(frames < 1 ? 1 : frames) * static_cast<size_t>(rows < 0 ? 0 : rows) *
           static_cast<size_t>(columns < 0 ? 0 : columns) * static_cast<size_t>(bytesPerSample(pixelType));
}

// The pixels pointer and ownsPixels are not copied, so the target keeps its own buffer and
// ownership; loaded is read through load().
void isSliceInfo::copyValuesFrom(const isSliceInfo& o) {
    columns = o.columns;
    rows = o.rows;
    spacingX = o.spacingX;
    spacingY = o.spacingY;
    spacingKnown = o.spacingKnown;
    frames = o.frames;
    pixelType = o.pixelType;
    posture = o.posture;
    headFeet = o.headFeet;
    matrix = o.matrix;
    geometryValid = o.geometryValid;
    filePath = o.filePath;
    modality = o.modality;
    rescaleIntercept = o.rescaleIntercept;
    rescaleSlope = o.rescaleSlope;
    windowWidth = o.windowWidth;
    windowCenter = o.windowCenter;
    signMode = o.signMode;
    loaded = o.loaded.load();
    acquisitionTime = o.acquisitionTime;
    injectionTime = o.injectionTime;
    timesValid = o.timesValid;
    halfLife = o.halfLife;
    decayCorrection = o.decayCorrection;
    decayFactor = o.decayFactor;
    patientSex = o.patientSex;
    units = o.units;
    totalDose = o.totalDose;
    patientWeight = o.patientWeight;
    patientSize = o.patientSize;
    suvFactor = o.suvFactor;
    scanOptions = o.scanOptions;
    triggerTime = o.triggerTime;
}

isImageData::~isImageData() { clearSlices(); }

bool isImageData::init() {
    isFilterObject::init();
    // Resetting after the base init makes a fresh object start with no slices, zero dimensions,
    // spacing 1 and valid false.
    resetGeometry();
    return true;
}

void isImageData::releaseResources() { clearSlices(); }

// The order matters: slice destructors free only per-slice buffers, the block is freed only when
// it is not the mapping, and the mapping is unmapped last, so each region is released once.
void isImageData::clearSlices() {
    for (isSliceInfo* s : slices) delete s;  // frees owned pixels
    slices.clear();
    if (contiguous && volumeBuffer && volumeBuffer != mappedPixels) freePixels(volumeBuffer);
    volumeBuffer = nullptr;
    contiguous = false;
    if (mappedPixels) ::munmap(mappedPixels, mappedBytes);
    mappedPixels = nullptr;
    mappedBytes = 0;
}

bool isImageData::adoptMappedPixels(uint8_t* mapping, size_t length) {
    // Swaps only an existing contiguous block for a distinct mapping that covers every slice: for
    // 100 slices of 524288 bytes, length must be at least 52428800. The old block is freed, or the
    // old mapping unmapped, and each slice pointer is moved to k × sliceBytes.
    if (!mapping || !contiguous || !volumeBuffer || volumeBuffer == mapping || slices.empty()) return false;
    const size_t sliceBytes = slices.front()->pixelBytes();
    if (length < sliceBytes * slices.size()) return false;
    if (volumeBuffer != mappedPixels) freePixels(volumeBuffer);
    else if (mappedPixels) ::munmap(mappedPixels, mappedBytes);
    volumeBuffer = mapping;
    mappedPixels = mapping;
    mappedBytes = length;
    for (size_t k = 0; k < slices.size(); ++k) slices[k]->pixels = mapping + sliceBytes * k;
    return true;
}

void isImageData::resetGeometry() {
    annotationText.clear();
    seriesLabel.clear();
    matrix = engine::Mat4();
    clearSlices();
    spacing[0] = spacing[1] = spacing[2] = 1.0f;
    dimensions[0] = dimensions[1] = dimensions[2] = 0;
    volume = false;
    contiguous = false;
    valid = false;
    posture = 0;
    headFeet = 0;
    // Calls clearSlices, so resetting geometry also releases all pixel memory.
    pixelType = 1;
}

bool isImageData::allocateVolume(int columns, int rows, int n, float sx, float sy, float sz, int32_t type,
                                 int32_t post, int32_t hf, const engine::Mat4& m) {
    clearSlices();
    resetGeometry();
    // Nothing is allocated when a size is not positive or the pixel type has no sample size; the
    // object is left reset and invalid.
    if (n <= 0 || columns <= 0 || rows <= 0 || bytesPerSample(type) == 0) return false;
    dimensions[0] = columns;
    dimensions[1] = rows;
    dimensions[2] = n;
    spacing[0] = sx;
    spacing[1] = sy;
    spacing[2] = sz;
    volume = n > 1;
    valid = true;
    posture = post;
    headFeet = hf;
    pixelType = type;
    matrix = m;
    slices.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        auto* s = new isSliceInfo();
        s->pixelType = type;
        s->columns = columns;
        s->rows = rows;
        s->frames = 1;
        s->spacingX = sx;
        s->spacingY = sy;
        s->posture = post;
        s->headFeet = hf;
        // Slice k is m translated k·sz along its own third axis: with sz = 2.5, slice 3 lies 7.5
        // mm from slice 0.
        s->matrix = m * engine::Mat4::translation(0, 0, static_cast<float>(k) * sz);
        slices.push_back(s);
    }
    const size_t sliceBytes = static_cast<size_t>(columns) * static_cast<size_t>(rows) * bytesPerSample(type);
    if (volume) {
        // Refused above the limit (the size is computed in 64 bits, never wrapped).
        if (uint8_t* buf = allocatePixels(sliceBytes * static_cast<size_t>(n))) {
            volumeBuffer = buf;
            contiguous = true;
            // Slices in the block do not get ownsPixels, so their destructors leave it alone and
            // clearSlices frees it once.
            for (int k = 0; k < n; ++k) slices[static_cast<size_t>(k)]->pixels = buf + sliceBytes * static_cast<size_t>(k);
            return true;
        }
    }
    // Reached for n = 1 or when the block fails; a failed slice buffer undoes everything and posts
    // the out-of-memory notice.
    for (isSliceInfo* s : slices) {
        s->pixels = allocatePixels(sliceBytes);
        if (!s->pixels) {
            clearSlices();
            resetGeometry();
            postMemoryNotEnough();
            return false;
        }
        s->ownsPixels = true;
    }
    contiguous = false;
    return true;
}

isSliceInfo* isImageData::appendSlice(int columns, int rows, int frames, float sx, float sy, int32_t type,
                                      int32_t post, int32_t hf, const engine::Mat4& m) {
    // Each call turns the object into a stack: volume false, z spacing 1, dimensions[2] one
    // higher, and the object's geometry taken from this slice.
    if (columns <= 0 || rows <= 0 || bytesPerSample(type) == 0) return nullptr;
    dimensions[0] = columns;
    dimensions[1] = rows;
    dimensions[2] += 1;
    spacing[0] = sx;
    spacing[1] = sy;
    spacing[2] = 1.0f;
    volume = false;
    valid = true;
    posture = post;
    headFeet = hf;
    pixelType = type;
    matrix = m;

    auto* s = new isSliceInfo();
    s->columns = columns;
    s->rows = rows;
    s->frames = static_cast<int16_t>(frames < 1 ? 1 : frames);
    s->spacingX = sx;
    s->spacingY = sy;
    s->pixelType = type;
    s->posture = post;
    s->headFeet = hf;
    s->matrix = m;
    s->pixels = allocatePixels(s->pixelBytes());
    if (!s->pixels) {
        delete s;
        dimensions[2] -= 1;
        if (dimensions[2] <= 0) {
            dimensions[2] = 0;
            valid = false;
        }
        postMemoryNotEnough();
        return nullptr;
    }
    s->ownsPixels = true;
    if (contiguous) {
        // The slices of the old buffer stay valid; the data object is no longer one block.
        contiguous = false;
        // Hand the buffer to the first slice so it is still freed exactly once (a mapping
        // stays the volume's and goes with it).
        if (!slices.empty() && volumeBuffer != mappedPixels) slices.front()->ownsPixels = true;
        // The first slice's pixels point at the block start, so once it owns them its destructor
        // frees the block; with contiguous false, clearSlices no longer does.
        volumeBuffer = nullptr;
    }
    slices.push_back(s);
    return s;
}

bool isImageData::addSliceCopy(const isSliceInfo& r) {
    isSliceInfo* s = appendSlice(r.columns, r.rows, r.frames, r.spacingX, r.spacingY, r.pixelType, r.posture,
                                 r.headFeet, r.matrix);
    if (!s) return false;
    // The fresh buffer is kept across the value copy, and r's bytes are copied with the size from
    // r's dimensions; when r has no pixels, the new buffer stays as allocated.
    uint8_t* pixels = s->pixels;
    s->copyValuesFrom(r);
    s->pixels = pixels;
    if (r.pixels) std::memcpy(s->pixels, r.pixels, s->pixelBytes());
    s->loaded = r.loaded.load();
    return true;
}

isSliceInfo* isImageData::getSlice(int index) {
    updatePipeline(this);
    return sliceAt(index);
}

engine::Vec3 isImageData::getSpacing() {
    update();
    return {spacing[0], spacing[1], spacing[2]};
}

void isImageData::getDimensions(int dims[3]) {
    update();
    dims[0] = dimensions[0];
    dims[1] = dimensions[1];
    dims[2] = dimensions[2];
}

bool isImageData::isVolume() {
    update();
    return volume;
}

uint8_t* isImageData::getVolumeBuffer() {
    updatePipeline(this);
    // Returns null for stacks and single-slice objects, since volume is false for both.
    return volume ? volumeBuffer : nullptr;
}

bool isImageData::isInverted() {
    updatePipeline(this);
    const isSliceInfo* s = sliceAt(0);
    // False when there is no slice; only a signMode above 1 counts as inverted.
    return s && s->signMode > 1;
}

void isImageData::getDefaultWindow(float& width, float& center) {
    updatePipeline(this);
    // With no slices, width and center are left as the caller set them.
    if (const isSliceInfo* s = sliceAt(0)) {
        width = s->windowWidth;
        center = s->windowCenter;
    }
}

}  // namespace isImageSDK
