/*
 * Finds a point's value by testing it against every shape in list order, and builds three preset
 * phantoms. mr() copies ct() and only rewrites values by index, so it relies on ct() keeping its
 * four shapes in this order.
 */
#include "tools/generator/Phantom.h"

namespace twgen {

double Phantom::valueAt(const Point& p) const {
    double v = background;
    for (const Shape& s : shapes) {
        const double dx = p[0] - s.center[0], dy = p[1] - s.center[1], dz = p[2] - s.center[2];
        // Sphere: squared distance to the centre. Cylinder: squared distance from the z axis
        // through the centre, and dz within ±halfLength. Both bounds are inclusive, so (0, 0, 100)
        // lies inside the CT cylinder.
        bool inside = s.kind == Shape::Sphere
            ? dx * dx + dy * dy + dz * dz <= s.radius * s.radius
            : dx * dx + dy * dy <= s.radius * s.radius && (dz <= s.halfLength && dz >= -s.halfLength);
        // No break here: a later containing shape overwrites the value, which is how the bone
        // sphere shows over the water cylinder.
        if (inside) v = s.value;
    }
    return v;
}

Phantom Phantom::ct() {
    Phantom p;
    p.background = -1000;
    p.shapes = {
        {Shape::Cylinder, {0, 0, 0}, 80, 100, 0},
        {Shape::Sphere, {30, 0, 0}, 20, 0, 1000},
        {Shape::Sphere, {-30, 0, 0}, 15, 0, -100},
        {Shape::Sphere, {0, 30, 20}, 10, 0, 300},
    };
    return p;
}

Phantom Phantom::mr() {
    Phantom p = ct();
    p.background = 0;
    p.shapes[0].value = 400;
    p.shapes[1].value = 100;
    p.shapes[2].value = 900;
    p.shapes[3].value = 650;
    return p;
}

Phantom Phantom::pt() {
    Phantom p;
    p.background = 0;
    p.shapes = {
        {Shape::Cylinder, {0, 0, 0}, 80, 100, 5000},
        {Shape::Sphere, {30, 0, 0}, 20, 0, 40000},
    };
    return p;
}

}  // namespace twgen
