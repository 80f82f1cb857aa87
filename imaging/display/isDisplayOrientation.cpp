#include "imaging/display/isDisplayOrientation.h"

#include "imaging/data/isGeometry.h"

#include <cmath>
#include <cstring>

namespace isImageSDK {

namespace {

using engine::Vec3;

// World directions back to DICOM patient space (x to the patient's left, y posterior,
// z superior). patientToWorld only permutes and flips axes, so its inverse is its transpose.
Vec3 worldToPatient(int32_t posture, int32_t headFeet, Vec3 w) {
    const Vec3 px = patientToWorld(posture, headFeet, Vec3(1, 0, 0));
    const Vec3 py = patientToWorld(posture, headFeet, Vec3(0, 1, 0));
    const Vec3 pz = patientToWorld(posture, headFeet, Vec3(0, 0, 1));
    return {px.dot(w), py.dot(w), pz.dot(w)};
}

int signOf(float v) { return v < 0 ? -1 : 1; }

}  // namespace

isDisplayLayout displayLayout(const isSliceInfo& s) {
    isDisplayLayout layout;
    if (!s.geometryValid) return layout;
    const Vec3 a = worldToPatient(s.posture, s.headFeet, s.matrix.column(0));
    const Vec3 b = worldToPatient(s.posture, s.headFeet, s.matrix.column(1));
    const Vec3 n = a.cross(b);
    if (n.length() < 1e-6f) return layout;
    // Picture right and picture down in patient space, by the plane class.
    Vec3 right(1, 0, 0), down(0, 1, 0);                     // axial
    const float nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
    if (nx > ny && nx > nz) right = Vec3(0, 1, 0), down = Vec3(0, 0, -1);   // sagittal
    else if (ny > nx && ny >= nz) right = Vec3(1, 0, 0), down = Vec3(0, 0, -1);  // coronal
    if (std::fabs(a.dot(right)) >= std::fabs(b.dot(right))) {
        layout.xAxis = 0;
        layout.xSign = signOf(a.dot(right));
        layout.ySign = signOf(b.dot(down));
    } else {
        layout.xAxis = 1;
        layout.xSign = signOf(b.dot(right));
        layout.ySign = signOf(a.dot(down));
    }
    return layout;
}

bool appendDisplayCopy(const isSliceInfo& s, isImageData& out) {
    const isDisplayLayout l = displayLayout(s);
    const bool swap = l.xAxis == 1;
    const int width = swap ? s.rows : s.columns, height = swap ? s.columns : s.rows;
    const float sx = swap ? s.spacingY : s.spacingX, sy = swap ? s.spacingX : s.spacingY;
    // Slice axis directions (with their lengths in pixels) behind picture x and y.
    const Vec3 colDir = s.matrix.column(0), rowDir = s.matrix.column(1);
    const Vec3 xDir = (swap ? rowDir : colDir) * static_cast<float>(l.xSign);
    const Vec3 yDir = (swap ? colDir : rowDir) * static_cast<float>(l.ySign);
    // Picture pixel (0, 0) is the slice pixel at the far end of each reversed axis.
    const int c0 = (swap ? l.ySign : l.xSign) > 0 ? 0 : s.columns - 1;
    const int r0 = (swap ? l.xSign : l.ySign) > 0 ? 0 : s.rows - 1;
    const Vec3 origin = s.matrix.transformPoint(Vec3(c0 * s.spacingX, r0 * s.spacingY, 0));
    engine::Mat4 m = s.matrix;
    m.setColumn(0, xDir, 0);
    m.setColumn(1, yDir, 0);
    m.setColumn(2, xDir.cross(yDir), 0);
    m.setColumn(3, origin, 1);

    isSliceInfo* d = out.appendSlice(width, height, s.frames, sx, sy, s.pixelType, s.posture, s.headFeet, m);
    if (!d) return false;
    uint8_t* pixels = d->pixels;
    d->copyValuesFrom(s);
    d->pixels = pixels;
    d->columns = width;
    d->rows = height;
    d->spacingX = sx;
    d->spacingY = sy;
    d->matrix = m;
    if (!s.pixels) return true;
    const size_t bytes = static_cast<size_t>(bytesPerSample(s.pixelType));
    const size_t frame = static_cast<size_t>(s.columns) * s.rows * bytes;
    // Steps through the slice (in samples) for one picture step along x and along y.
    const long colStep = 1, rowStep = s.columns;
    const long stepX = (swap ? rowStep : colStep) * l.xSign, stepY = (swap ? colStep : rowStep) * l.ySign;
    const long start = static_cast<long>(r0) * s.columns + c0;
    for (int f = 0; f < s.frames; ++f) {
        const uint8_t* src = s.pixels + f * frame;
        uint8_t* dst = d->pixels + f * frame;
        for (int y = 0; y < height; ++y) {
            long at = start + y * stepY;
            for (int x = 0; x < width; ++x, at += stepX, dst += bytes)
                std::memcpy(dst, src + static_cast<size_t>(at) * bytes, bytes);
        }
    }
    return true;
}

}  // namespace isImageSDK
