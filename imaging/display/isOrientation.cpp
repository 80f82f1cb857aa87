/*
 * Maps world directions to patient letters through a six-letter table chosen by posture and
 * head/feet code, and builds the four edge labels of a view from them. classifyPlane reads the
 * first edge letters to tell axial, sagittal and coronal planes apart. orientationForPlaneKind
 * tries three column pairs of a volume matrix against a wanted class. slicePositionLabel combines
 * the class with the patient-space position of the slice origin.
 */
#include "imaging/display/isOrientation.h"

#include "imaging/data/isTypes.h"
#include "framework/NSText.h"

#include <algorithm>
#include <cmath>

namespace isImageSDK {

namespace {

// Letters of +x, -x, +y, -y, +z, -z.
const char* axisLetters(int32_t posture, int32_t headFeet) {
    if (headFeet == kFeetFirst) {
        switch (posture) {
            case kProne: return "LRISPA";
            case kDecubitusRight: return "APISLR";
            case kDecubitusLeft: return "PAISRL";
            default: return "RLISAP";
        }
    }
    // Any head/feet code other than feet first or head first uses the head-first supine table, as
    // worldToPatient does.
    if (headFeet != kHeadFirst) return "LRSIAP";
    switch (posture) {
        case kProne: return "RLSIPA";
        case kDecubitusRight: return "PASILR";
        case kDecubitusLeft: return "APSIRL";
        default: return "LRSIAP";
    }
}

}  // namespace

std::string directionLabel(engine::Vec3 d, int32_t posture, int32_t headFeet) {
    const char* letters = axisLetters(posture, headFeet);
    const float v[3] = {d.x, d.y, d.z};
    // Example, head first supine, direction (0.8, −0.6, 0): x sorts first and gives L, y gives I,
    // and z adds nothing because it is 0, so the label is LI.
    int order[3] = {0, 1, 2};
    // Largest magnitude first; ties keep x before y before z.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (std::fabs(v[order[j]]) > std::fabs(v[order[i]]) ||
                (std::fabs(v[order[j]]) == std::fabs(v[order[i]]) && order[j] < order[i]))
                std::swap(order[i], order[j]);
    std::string label;
    for (int k = 0; k < 2; ++k) {
        const int axis = order[k];
        if (v[axis] == 0.0f) break;
        label += letters[2 * axis + (v[axis] > 0 ? 0 : 1)];
    }
    return label;
}

isOrientationLabels orientationLetters(engine::Vec3 row, engine::Vec3 column, int32_t posture, int32_t headFeet) {
    isOrientationLabels l;
    l.top = directionLabel(-column, posture, headFeet);
    l.bottom = directionLabel(column, posture, headFeet);
    l.right = directionLabel(row, posture, headFeet);
    l.left = directionLabel(-row, posture, headFeet);
    // A row direction halfway between two axes: the letter the top or bottom already uses
    // goes second.
    float a[3] = {std::fabs(row.x), std::fabs(row.y), std::fabs(row.z)};
    float first = std::max({a[0], a[1], a[2]});
    // The middle of the three magnitudes: their sum minus the largest and the smallest.
    float second = a[0] + a[1] + a[2] - first - std::min({a[0], a[1], a[2]});
    // Example, head first supine, row (0.7071, 0.7071, 0) and column (−0.7071, 0.7071, 0): top LI
    // and right LS share L, so right becomes SL and left turns from RI into IR.
    if (first - second < 1e-5f && first != 0.0f && second != 0.0f && l.right.size() == 2) {
        const char r0 = l.right[0];
        if ((!l.top.empty() && l.top[0] == r0) || (!l.bottom.empty() && l.bottom[0] == r0)) {
            std::swap(l.right[0], l.right[1]);
            if (l.left.size() == 2) std::swap(l.left[0], l.left[1]);
        }
    }
    return l;
}

engine::Vec3 worldToPatient(int32_t posture, int32_t headFeet, engine::Vec3 w) {
    const float a = w.x, b = w.y, c = w.z;
    if (headFeet == kFeetFirst) {
        switch (posture) {
            case kProne: return {a, c, -b};
            case kDecubitusRight: return {c, -a, -b};
            case kDecubitusLeft: return {-c, a, -b};
            default: return {-a, -c, -b};
        }
    }
    if (headFeet != kHeadFirst) return {a, -c, b};
    switch (posture) {
        case kProne: return {-a, c, b};
        case kDecubitusRight: return {c, a, b};
        case kDecubitusLeft: return {-c, -a, b};
        default: return {a, -c, b};
    }
}

int32_t classifyPlane(const engine::Mat4& m, int32_t posture, int32_t headFeet) {
    const isOrientationLabels l = orientationLetters(m.column(0), m.column(1), posture, headFeet);
    int sum = 0;
    // Columns 0 and 1 of the matrix serve as row and column directions; an edge with an empty
    // label, from a zero direction, leaves the plane unclassified.
    for (const std::string* s : {&l.top, &l.right, &l.bottom, &l.left}) {
        if (s->empty()) return kPlaneOther;
        sum += static_cast<unsigned char>((*s)[0]);
    }
    switch (sum) {
        case 303: return kPlaneKindAxial;
        case 301: return kPlaneKindSagittal;
        case 314: return kPlaneKindCoronal;
        default: return kPlaneOther;
    }
}

int32_t orientationForPlaneKind(const engine::Mat4& m, int32_t posture, int32_t headFeet, int32_t planeKind) {
    // Orientation i treats columns pairs[i] of the volume matrix as row and column: 0 uses columns
    // 0 and 1, 1 uses 1 and 2, and 2 uses 0 and 2. The first match wins.
    const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (int i = 0; i < 3; ++i) {
        engine::Mat4 plane;
        const engine::Vec3 u = m.column(pairs[i][0]).normalized(), v = m.column(pairs[i][1]).normalized();
        plane.setColumn(0, u, 0);
        plane.setColumn(1, v, 0);
        plane.setColumn(2, u.cross(v), 0);
        if (classifyPlane(plane, posture, headFeet) == planeKind) return i;
    }
    return 0;
}

std::string slicePositionLabel(const engine::Mat4& m, int32_t posture, int32_t headFeet) {
    // Patient position of the slice origin. A coordinate of exactly 0 takes the second letter, so
    // p.z = −12.46 gives I:12.5mm and p.z = 0 gives I:0.0mm.
    const engine::Vec3 p = worldToPatient(posture, headFeet, m.column(3));
    switch (classifyPlane(m, posture, headFeet)) {
        case kPlaneKindAxial: return NSUI::formatText(p.z > 0 ? "S:%.1fmm" : "I:%.1fmm", std::fabs(p.z));
        case kPlaneKindSagittal: return NSUI::formatText(p.x > 0 ? "L:%.1fmm" : "R:%.1fmm", std::fabs(p.x));
        case kPlaneKindCoronal: return NSUI::formatText(p.y > 0 ? "P:%.1fmm" : "A:%.1fmm", std::fabs(p.y));
        default: return "";
    }
}

}  // namespace isImageSDK
