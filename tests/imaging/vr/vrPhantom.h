// Volumes of known content for the volume-rendering tests, built in memory.
#pragma once

#include "engine/Math.h"
#include "engine/Ref.h"
#include "imaging/data/isImageData.h"
#include "imaging/data/isTypes.h"
#include "imaging/vr/vrRenderView.h"

#include <cstring>
#include <functional>

namespace vrtest {

using isImageSDK::isImageData;

// A regular volume whose voxel (x, y, z) holds value(x, y, z), stored as pixelType.
inline engine::RefPtr<isImageData> makeVolume(int nx, int ny, int nz, engine::Vec3 spacing, int32_t pixelType,
                                              const std::function<double(int, int, int)>& value,
                                              int32_t modality = isImageSDK::kModalityCT,
                                              const engine::Mat4& matrix = engine::Mat4()) {
    engine::RefPtr<isImageData> v(new isImageData(), true);
    v->init();
    if (!v->allocateVolume(nx, ny, nz, spacing.x, spacing.y, spacing.z, pixelType, 0, 0, matrix)) return {};
    for (auto* s : v->slices) {
        s->modality = modality;
        s->windowWidth = 400;
        s->windowCenter = 40;
    }
    uint8_t* buf = v->volumeBuffer;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const size_t i = (size_t(z) * ny + y) * nx + x;
                const double d = value(x, y, z);
                switch (pixelType) {
                    case isImageSDK::kPixelU8: buf[i] = static_cast<uint8_t>(d); break;
                    case isImageSDK::kPixelS16: reinterpret_cast<int16_t*>(buf)[i] = static_cast<int16_t>(d); break;
                    case isImageSDK::kPixelU16: reinterpret_cast<uint16_t*>(buf)[i] = static_cast<uint16_t>(d); break;
                    case isImageSDK::kPixelF32: reinterpret_cast<float*>(buf)[i] = static_cast<float>(d); break;
                    default: break;
                }
            }
    return v;
}

// A ball of `inside` (radius r mm around centre c, index-frame mm) in `outside`.
inline std::function<double(int, int, int)> ball(engine::Vec3 spacing, engine::Vec3 c, float r, double inside,
                                                 double outside) {
    return [=](int x, int y, int z) {
        const float dx = x * spacing.x - c.x, dy = y * spacing.y - c.y, dz = z * spacing.z - c.z;
        return dx * dx + dy * dy + dz * dz <= r * r ? inside : outside;
    };
}

struct Disc {
    float cx, cy, radius;  // output pixels, rows from the top
};

// Where a ball of radius r at index-frame mm position c must appear in a rendered view.
inline Disc expectedDisc(isImageData* volume, const isImageSDK::vrViewOptions& o, engine::Vec3 c, float r) {
    isImageSDK::vrVolumeInfo info;
    info.fromImageData(volume);
    isImageSDK::isCamera cam;
    cam.init();
    isImageSDK::vrSetUpViewCamera(info, o, cam);
    engine::Vec3 s = cam.worldToScreen(volume->matrix.transformPoint(c));
    const float pixel = cam.getViewWidth() * cam.getZoom() / float(o.width - 1);
    return {s.x * float(o.width - 1) / cam.getViewWidth(),
            (cam.getViewHeight() - s.y) * float(o.height - 1) / cam.getViewHeight(), r / pixel};
}

}  // namespace vrtest
