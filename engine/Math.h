// Small vector and matrix types: Vec2, Vec3, Vec4 and a column-major 4x4 Mat4.
//
// Mat4 m; m.m[col * 4 + row]. Column 3 holds the translation. Products follow the
// usual convention: (a * b) applied to a point p is a(b(p)).
#pragma once

#include <cmath>

namespace engine {

struct Vec2 {
    float x = 0, y = 0;
    Vec2() = default;
    Vec2(float x_, float y_) : x(x_), y(y_) {}
    Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    Vec2 operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Vec2&) const = default;
    float length() const { return std::sqrt(x * x + y * y); }
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3& operator+=(Vec3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    bool operator==(const Vec3&) const = default;
    float dot(Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 cross(Vec3 o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float length() const { return std::sqrt(dot(*this)); }
    Vec3 normalized() const { float l = length(); return l > 0 ? *this * (1.0f / l) : *this; }
};

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    Vec4() = default;
    Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 identity() { return Mat4(); }
    static Mat4 translation(float x, float y, float z) {
        Mat4 r; r.m[12] = x; r.m[13] = y; r.m[14] = z; return r;
    }
    static Mat4 scale(float x, float y, float z) {
        Mat4 r; r.m[0] = x; r.m[5] = y; r.m[10] = z; return r;
    }
    // Rotation by `radians` about a unit axis.
    static Mat4 rotation(Vec3 axis, float radians);
    static Mat4 ortho(float left, float right, float bottom, float top, float nearZ, float farZ);
    static Mat4 perspective(float fovYDegrees, float aspect, float nearZ, float farZ);
    static Mat4 lookAt(Vec3 eye, Vec3 target, Vec3 up);

    float& at(int row, int col) { return m[col * 4 + row]; }
    float at(int row, int col) const { return m[col * 4 + row]; }
    Vec3 column(int c) const { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
    void setColumn(int c, Vec3 v, float w) { m[c * 4] = v.x; m[c * 4 + 1] = v.y; m[c * 4 + 2] = v.z; m[c * 4 + 3] = w; }

    Mat4 operator*(const Mat4& b) const;
    Vec3 transformPoint(Vec3 p) const;   // w = 1, divided by the resulting w when not 1
    Vec3 transformVector(Vec3 v) const;  // w = 0
    Vec4 operator*(Vec4 v) const;
    // General inverse; returns false (and leaves out untouched) when singular.
    bool inverse(Mat4& out) const;
    Mat4 inverted() const { Mat4 r; inverse(r); return r; }
    Mat4 transposed() const;
    bool operator==(const Mat4& o) const;
};

}  // namespace engine
