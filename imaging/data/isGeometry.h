// Patient-to-world conversion, the text parsers of the DICOM readers, and the geometry
// helpers used by the series scan, the camera and the viewers.
//
// World coordinates are table coordinates in millimetres. Angles given in degrees use pi
// as the single-precision value 3.1415927.
#pragma once

#include "engine/Math.h"
#include "imaging/data/isImageData.h"

#include <string_view>
#include <vector>

namespace isImageSDK {

constexpr float kPi = 3.1415927f;

// Maps a DICOM patient-space vector to world space for a patient position; an unknown
// head/feet code (2) counts as head first.
engine::Vec3 patientToWorld(int32_t posture, int32_t headFeet, engine::Vec3 v);

// The slice-to-world matrix of an image: columns = mapped row direction, mapped column
// direction, their cross product, mapped image position.
engine::Mat4 sliceMatrix(int32_t posture, int32_t headFeet, engine::Vec3 rowDir, engine::Vec3 colDir,
                         engine::Vec3 position);

// Splits a multi-valued DICOM text on '\' and converts each piece as a decimal number.
// Callers treat a count other than the expected one as absent.
std::vector<double> parseValues(std::string_view text, int expectedCount);

// kind 1: "YYYYMMDD" sets the date; kind 2: "hhmmss" sets the time; kind 3: both,
// fourteen digits. Other fields are left unchanged; malformed text changes nothing.
void parseDateTime(isDateTime& record, std::string_view text, int kind);

float pointLineDistance(engine::Vec3 p, engine::Vec3 a, engine::Vec3 d);
engine::Vec3 projectOntoLine(engine::Vec3 p, engine::Vec3 a, engine::Vec3 d);
// Intersection of the line a + t d with the plane n . x = c, computed in double precision.
engine::Vec3 intersectLinePlane(engine::Vec3 a, engine::Vec3 d, engine::Vec3 n, double c);
// Euler angles (degrees) of a rotation matrix.
engine::Vec3 eulerFromMatrix(const engine::Mat4& r);
engine::Mat4 rotationX(float radians);
engine::Mat4 rotationY(float radians);
// Rotation from Euler angles in degrees (through the quaternion of the half angles), with
// the position as translation.
engine::Mat4 matrixFromEuler(engine::Vec3 position, float x, float y, float z);
// Frame with columns r, v, f and the position, f pointing from target to position.
engine::Mat4 lookAtFrame(engine::Vec3 position, engine::Vec3 target, engine::Vec3 up);

}  // namespace isImageSDK
