// A phantom of spheres and cylinders with known values, placed in DICOM patient space
// (millimetres). Generated series are filled from it, so tests can compute the value of
// any voxel, plane or projection independently of the code under test.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace twgen {

using Point = std::array<double, 3>;

struct Shape {
    enum Kind { Sphere, Cylinder } kind = Sphere;
    Point center{0, 0, 0};  // a cylinder's axis runs along patient z through center
    double radius = 10.0;
    double halfLength = 0.0;  // cylinders: extent along z on each side of center
    double value = 0.0;       // in output units (HU for CT)
};

class Phantom {
public:
    double background = 0.0;
    std::vector<Shape> shapes;  // later shapes are drawn over earlier ones

    // The value at a point: that of the last shape containing it, else the background.
    double valueAt(const Point& p) const;

    // Head-sized test objects centred on the origin, in HU: air, a water cylinder of
    // radius 80 mm and half-length 100 mm, a bone sphere (1000 HU, r 20 at (30,0,0)), a fat
    // sphere (-100 HU, r 15 at (-30,0,0)) and a contrast sphere (300 HU, r 10 at (0,30,20)).
    static Phantom ct();
    // The same shapes with MR signal values (0 … 1000).
    static Phantom mr();
    // Activity concentrations in Bq/ml: a warm cylinder (5000), a hot sphere (40000).
    static Phantom pt();
};

}  // namespace twgen
