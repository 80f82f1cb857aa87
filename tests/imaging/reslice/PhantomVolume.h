// An in-memory volume filled from a generator phantom, with the world placement of every
// voxel known independently of the reslicers: voxel (i, j, k) sits at patient point
// origin + i*sx*row + j*sy*col + k*sz*dir and holds the phantom's value there.
#pragma once

#include "imaging/data/isGeometry.h"
#include "imaging/data/isImageData.h"
#include "tools/generator/Phantom.h"

#include <cmath>

namespace testvol {

struct Spec {
    int nx = 64, ny = 64, nz = 40;
    float sx = 2.0f, sy = 2.0f, sz = 2.5f;
    bool descending = false;  // slices stacked against row x column
    int32_t posture = 0, headFeet = 0;
};

inline engine::Vec3 toVec(const twgen::Point& p) {
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// Patient-space geometry of the volume: axial slices centred on the origin.
struct Geometry {
    engine::Vec3 origin, row{1, 0, 0}, col{0, 1, 0}, dir{0, 0, 1};
};

inline Geometry geometryOf(const Spec& s) {
    Geometry g;
    g.dir = s.descending ? engine::Vec3(0, 0, -1) : engine::Vec3(0, 0, 1);
    const float hz = 0.5f * (s.nz - 1) * s.sz;
    g.origin = {-0.5f * (s.nx - 1) * s.sx, -0.5f * (s.ny - 1) * s.sy, s.descending ? hz : -hz};
    return g;
}

inline engine::Vec3 patientPoint(const Spec& s, float i, float j, float k) {
    Geometry g = geometryOf(s);
    return g.origin + g.row * (i * s.sx) + g.col * (j * s.sy) + g.dir * (k * s.sz);
}

inline engine::Vec3 worldOf(const Spec& s, engine::Vec3 patient) {
    return isImageSDK::patientToWorld(s.posture, s.headFeet, patient);
}

// Builds a signed 16-bit volume (count 1) from the CT phantom.
inline isImageSDK::isImageData* makeVolume(const Spec& s, const twgen::Phantom& ph = twgen::Phantom::ct()) {
    using namespace isImageSDK;
    Geometry g = geometryOf(s);
    engine::Mat4 m;
    m.setColumn(0, patientToWorld(s.posture, s.headFeet, g.row), 0);
    m.setColumn(1, patientToWorld(s.posture, s.headFeet, g.col), 0);
    m.setColumn(2, patientToWorld(s.posture, s.headFeet, g.dir), 0);
    m.setColumn(3, patientToWorld(s.posture, s.headFeet, g.origin), 1);
    auto* v = new isImageData();
    v->init();
    v->allocateVolume(s.nx, s.ny, s.nz, s.sx, s.sy, s.sz, kPixelS16, s.posture, s.headFeet, m);
    int16_t* p = reinterpret_cast<int16_t*>(v->volumeBuffer);
    for (int k = 0; k < s.nz; ++k)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                engine::Vec3 q = patientPoint(s, static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
                *p++ = static_cast<int16_t>(std::lround(ph.valueAt({q.x, q.y, q.z})));
            }
    for (int k = 0; k < s.nz; ++k) {
        v->slices[static_cast<size_t>(k)]->modality = kModalityCT;
        v->slices[static_cast<size_t>(k)]->filePath = "slice" + std::to_string(k) + ".dcm";
    }
    return v;
}

}  // namespace testvol
