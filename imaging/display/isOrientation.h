// Orientation letters of a view, the patient-space inverse of the world mapping, and the
// slice position label ("I:12.5mm") of a displayed plane.
//
// World directions get their letters by patient position (L, R, P, A, S, I): for head first
// supine +x is L, +y is S and +z is A. A direction's label is the letter of its largest
// component followed by the letter of the second largest (at most two letters; a component
// of exactly 0 ends the label). The four edges of a view with row direction r (screen right)
// and column direction c (screen down) read: top = label(-c), bottom = label(c), right =
// label(r), left = label(-r).
#pragma once

#include "engine/Math.h"

#include <cstdint>
#include <string>

namespace isImageSDK {

struct isOrientationLabels {
    std::string top, right, bottom, left;
};

// The label of one world direction for a patient position.
std::string directionLabel(engine::Vec3 direction, int32_t posture, int32_t headFeet);

isOrientationLabels orientationLetters(engine::Vec3 rowDirection, engine::Vec3 columnDirection, int32_t posture,
                                       int32_t headFeet);

// The exact inverse of patientToWorld; an unknown head/feet code (2) is head first supine.
engine::Vec3 worldToPatient(int32_t posture, int32_t headFeet, engine::Vec3 world);

enum isPlaneKind : int32_t { kPlaneOther = 0, kPlaneKindAxial = 1, kPlaneKindSagittal = 2, kPlaneKindCoronal = 3 };

// Classifies a slice plane by the first letters of its four edge labels: their character
// codes sum to 303 (R, L, A, P) for axial, 301 (A, P, S, I) for sagittal, 314 (R, L, S, I)
// for coronal.
int32_t classifyPlane(const engine::Mat4& sliceMatrix, int32_t posture, int32_t headFeet);

// The plane-filter orientation (0 the stored planes, 1 constant column, 2 constant row) of a
// volume with this matrix, posture and head/feet code whose planes have the class
// `planeKind` (kPlaneKindAxial, kPlaneKindSagittal or kPlaneKindCoronal): for a sagittally
// acquired series the axial planes are the constant-row ones. 0 when no orientation has
// that class (an oblique volume).
int32_t orientationForPlaneKind(const engine::Mat4& volumeMatrix, int32_t posture, int32_t headFeet, int32_t planeKind);

// "S:%.1fmm"/"I:%.1fmm" (axial, patient z), "L:"/"R:" (sagittal, patient x), "P:"/"A:"
// (coronal, patient y) of the slice origin (matrix column 3); "" for any other plane.
std::string slicePositionLabel(const engine::Mat4& sliceMatrix, int32_t posture, int32_t headFeet);

}  // namespace isImageSDK
