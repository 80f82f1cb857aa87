/*
 * Implements the patient-to-world mapping, the DICOM text parsers and the vector and matrix
 * helpers declared in the header. patientToWorld is the base: sliceMatrix maps the row direction,
 * column direction and position through it and closes the frame with the cross product of the two
 * mapped directions. parseValues and parseDateTime turn header strings into numbers and date
 * fields, and both leave nothing half-filled when the text is malformed. The line, plane and Euler
 * helpers are independent functions that share no state.
 */
#include "imaging/data/isGeometry.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace isImageSDK {

using engine::Mat4;
using engine::Vec3;

// Worked example for the default posture, head first: (1,0,0) stays (1,0,0), (0,1,0) becomes
// (0,0,-1) and (0,0,1) becomes (0,1,0).
Vec3 patientToWorld(int32_t posture, int32_t headFeet, Vec3 v) {
    const float x = v.x, y = v.y, z = v.z;
    if (headFeet == kFeetFirst) {
        switch (posture) {
            case kProne: return {x, -z, y};
            case kDecubitusRight: return {-y, -z, x};
            case kDecubitusLeft: return {y, -z, -x};
            default: return {-x, -z, -y};
        }
    }
    // With an unknown head/feet code the posture is ignored and every posture gets the head-first
    // default mapping.
    if (headFeet == kHeadFeetUnknown) return {x, z, -y};
    switch (posture) {
        case kProne: return {-x, z, y};
        case kDecubitusRight: return {y, z, x};
        case kDecubitusLeft: return {-y, z, -x};
        default: return {x, z, -y};
    }
}

// Columns 0 to 2 are set with w = 0 as directions and column 3 with w = 1 as a point, so only the
// image position carries translation; column 2 is the mapped row direction crossed with the mapped
// column direction, the slice normal in world space.
Mat4 sliceMatrix(int32_t posture, int32_t headFeet, Vec3 rowDir, Vec3 colDir, Vec3 position) {
    Vec3 c0 = patientToWorld(posture, headFeet, rowDir);
    Vec3 c1 = patientToWorld(posture, headFeet, colDir);
    Mat4 m;
    m.setColumn(0, c0, 0);
    m.setColumn(1, c1, 0);
    m.setColumn(2, c0.cross(c1), 0);
    m.setColumn(3, patientToWorld(posture, headFeet, position), 1);
    return m;
}

std::vector<double> parseValues(std::string_view text, int expectedCount) {
    std::vector<double> out;
    size_t start = 0;
    // The condition uses <= so that a text ending in a separator still gets a last pass: "1\2\"
    // splits into "1", "2" and "", the empty tail becomes NaN and the whole result is empty; an
    // empty text makes one pass and adds nothing.
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        std::string piece(text.substr(start, end - start));
        // Trim the padding DICOM allows around numbers.
        size_t b = piece.find_first_not_of(" \t\r\n");
        size_t e = piece.find_last_not_of(" \t\r\n");
        piece = b == std::string::npos ? std::string() : piece.substr(b, e - b + 1);
        if (!piece.empty()) {
            char* stop = nullptr;
            double v = std::strtod(piece.c_str(), &stop);
            // strtod must consume the whole trimmed piece, so "1.5mm" stops at 'm' and becomes
            // NaN, and "inf" parses but fails isfinite.
            if (stop && *stop == '\0' && std::isfinite(v)) out.push_back(v);
            else out.push_back(NAN);
        } else if (end < text.size() || !out.empty()) {
            out.push_back(NAN);
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    (void)expectedCount;
    // A piece that is not a number makes the whole value unusable.
    for (double v : out)
        if (std::isnan(v)) return {};
    return out;
}

namespace {
// Reads exactly n ASCII digits, with no sign or spaces; out is written only when all n digits are
// present.
bool digitsAt(std::string_view t, size_t pos, size_t n, int& out) {
    if (pos + n > t.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        v = v * 10 + (t[i] - '0');
    }
    out = v;
    return true;
}

bool parseDate(isDateTime& r, std::string_view t, size_t pos) {
    int y, m, d;
    // Fields are written only after all three parts parse, so a failure leaves r unchanged; the
    // digits are stored as read, with no range check, so "12345678" gives month 56.
    if (!digitsAt(t, pos, 4, y) || !digitsAt(t, pos + 4, 2, m) || !digitsAt(t, pos + 6, 2, d)) return false;
    r.year = y;
    r.month = m;
    r.day = d;
    return true;
}

bool parseTime(isDateTime& r, std::string_view t, size_t pos) {
    int h, mi, s;
    if (!digitsAt(t, pos, 2, h) || !digitsAt(t, pos + 2, 2, mi) || !digitsAt(t, pos + 4, 2, s)) return false;
    r.hour = h;
    r.minute = mi;
    r.second = s;
    return true;
}
}  // namespace

void parseDateTime(isDateTime& r, std::string_view text, int kind) {
    switch (kind) {
        case 1: parseDate(r, text, 0); break;
        case 2: parseTime(r, text, 0); break;
        case 3: {
            isDateTime copy = r;
            // The date and time parse into a copy, with the time read at offset 8 right after the
            // eight date digits, and the copy is kept only when both succeed; text after the
            // fourteenth digit is ignored.
            if (parseDate(copy, text, 0) && parseTime(copy, text, 8)) r = copy;
            break;
        }
        default: break;
    }
}

// t = (p - a)·d / d·d gives the foot of the perpendicular, so d need not be unit length: p =
// (0,1,0), a = 0, d = (2,0,0) gives t = 0 and distance 1; a zero d falls back to the distance from
// a.
float pointLineDistance(Vec3 p, Vec3 a, Vec3 d) {
    float dd = d.dot(d);
    if (dd == 0.0f) return (a - p).length();
    float t = (p - a).dot(d) / dd;
    return (a + d * t - p).length();
}

Vec3 projectOntoLine(Vec3 p, Vec3 a, Vec3 d) {
    float dd = d.dot(d);
    if (dd == 0.0f) return a;
    float t = (p - a).dot(d) / dd;
    return a + d * t;
}

Vec3 intersectLinePlane(Vec3 a, Vec3 d, Vec3 n, double c) {
    double an = double(a.x) * n.x + double(a.y) * n.y + double(a.z) * n.z;
    double dn = double(d.x) * n.x + double(d.y) * n.y + double(d.z) * n.z;
    // t solves n·(a + t d) = c: a = 0, d = (0,0,2), n = (0,0,1), c = 5 gives t = 2.5 and the point
    // (0,0,5).
    double t = (c - an) / dn;
    return {static_cast<float>(a.x + t * d.x), static_cast<float>(a.y + t * d.y), static_cast<float>(a.z + t * d.z)};
}

Vec3 eulerFromMatrix(const Mat4& r) {
    const float r00 = r.at(0, 0), r01 = r.at(0, 1), r02 = r.at(0, 2);
    const float r10 = r.at(1, 0), r11 = r.at(1, 1), r12 = r.at(1, 2);
    const float r20 = r.at(2, 0);
    const float toDeg = 180.0f / kPi;
    float x, y, z;
    // For R = Rz·Ry·Rx, r00 = cos y cos z and r10 = cos y sin z, so both vanishing means cos y =
    // 0; z is then undetermined, so it is fixed at 0 and x comes from r12 and r11 alone.
    if (std::fabs(r00) < 1e-34f && std::fabs(r10) < 1e-34f) {
        z = 0.0f;
        y = std::atan2(-r20, r00);
        x = std::atan2(-r12, r11);
    } else {
        z = std::atan2(r10, r00);
        float cz = std::cos(z), sz = std::sin(z);
        y = std::atan2(-r20, r00 * cz + r10 * sz);
        x = std::atan2(r02 * sz - r12 * cz, r11 * cz - r01 * sz);
    }
    return {x * toDeg, y * toDeg, z * toDeg};
}

// Takes radians, unlike the degree-based Euler helpers; every other entry stays as Mat4
// default-constructs it.
Mat4 rotationX(float a) {
    Mat4 m;
    float c = std::cos(a), s = std::sin(a);
    m.at(1, 1) = c;
    m.at(1, 2) = -s;
    m.at(2, 1) = s;
    m.at(2, 2) = c;
    return m;
}

Mat4 rotationY(float a) {
    Mat4 m;
    float c = std::cos(a), s = std::sin(a);
    m.at(0, 0) = c;
    m.at(0, 2) = s;
    m.at(2, 0) = -s;
    m.at(2, 2) = c;
    return m;
}

// The quaternion formulas compose z, then y, then x, the same Rz·Ry·Rx order eulerFromMatrix
// decomposes; for x = 90, qx = w = sin 45°, which gives m(1,1) = 0, m(1,2) = -1 and m(2,1) = 1.
Mat4 matrixFromEuler(Vec3 position, float x, float y, float z) {
    const float toHalfRad = kPi / 360.0f;
    float hx = x * toHalfRad, hy = y * toHalfRad, hz = z * toHalfRad;
    float cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
          sz = std::sin(hz);
    float w = cx * cy * cz + sx * sy * sz;
    float qx = sx * cy * cz - cx * sy * sz;
    float qy = cx * sy * cz + sx * cy * sz;
    float qz = cx * cy * sz - sx * sy * cz;
    Mat4 m;
    m.at(0, 0) = 1 - 2 * (qy * qy + qz * qz);
    m.at(0, 1) = 2 * (qx * qy - qz * w);
    m.at(0, 2) = 2 * (qx * qz + qy * w);
    m.at(1, 0) = 2 * (qx * qy + qz * w);
    m.at(1, 1) = 1 - 2 * (qx * qx + qz * qz);
    m.at(1, 2) = 2 * (qy * qz - qx * w);
    m.at(2, 0) = 2 * (qx * qz - qy * w);
    m.at(2, 1) = 2 * (qy * qz + qx * w);
    m.at(2, 2) = 1 - 2 * (qx * qx + qy * qy);
    m.setColumn(3, position, 1);
    return m;
}

Mat4 lookAtFrame(Vec3 position, Vec3 target, Vec3 up) {
    Vec3 u = up.normalized();
    Vec3 f = (position - target).normalized();
    // r = up × f and then v = f × r, so an up vector that is not perpendicular to the viewing
    // direction is straightened, and v replaces it as the second axis.
    Vec3 r = u.cross(f).normalized();
    Vec3 v = f.cross(r).normalized();
    Mat4 m;
    m.setColumn(0, r, 0);
    m.setColumn(1, v, 0);
    m.setColumn(2, f, 0);
    m.setColumn(3, position, 1);
    return m;
}

}  // namespace isImageSDK
