/*
 * Turns SeriesOptions into DICOM files. The geometry helpers map a slice and pixel index to a
 * patient-space point, the phantom gives the output value there, and storedValue inverts the
 * rescale. writeFile then packs one or more slices, plus the shared attributes, through
 * dcmSDK::dcmWriter. writeSeries picks the slices left after gaps, the instance order and the file
 * names, and gives every file of one call the same study, series and frame-of-reference UIDs.
 * Extra tags are set after the standard attributes and pixels, and missing tags are removed last,
 * so either can replace or drop anything written before.
 */
#include "tools/generator/SeriesGenerator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>

namespace twgen {
namespace {

// Returns a + b·s, a step of length s along direction b.
Point add(const Point& a, const Point& b, double s) { return {a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s}; }

Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Formats with ten significant digits, falling back to eight when the text passes 16 characters.
// This keeps exponent forms short: -1.234567891e-100 (17 characters) becomes -1.2345679e-100.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    std::string s = buf;
    if (s.size() > 16) {
        std::snprintf(buf, sizeof buf, "%.8g", v);
        s = buf;
    }
    return s;
}

// Joins the three coordinates with backslashes, the multi-value separator used for positions and
// directions.
std::string triple(const Point& p) { return num(p[0]) + "\\" + num(p[1]) + "\\" + num(p[2]); }

// Creates every prefix ending before a '/' and then the whole path, e.g. "a", "a/b", "a/b/c".
// mkdir errors such as an existing folder are ignored. Success is judged only by the final stat
// showing a directory. A leading '/' gives an empty prefix, which is skipped.
bool makeFolder(const std::string& folder) {
    std::string partial;
    for (size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
        }
        if (i < folder.size()) partial += folder[i];
    }
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Picks the SOP class UID by modality. Any modality other than MR or PT gets the CT value.
const char* sopClass(const std::string& modality) {
    if (modality == "MR") return "1.2.840.10008.5.1.4.1.1.4";
    if (modality == "PT") return "1.2.840.10008.5.1.4.1.1.128";
    return "1.2.840.10008.5.1.4.1.1.2";
}

struct Uids {
    std::string study, series, frame;
};

// Fills a writer with the attributes shared by every file of the series.
void commonAttributes(dcmSDK::dcmWriter& w, const SeriesOptions& o, const Uids& uids) {
    w.setString(0x0008, 0x0016, sopClass(o.modality));
    // A fresh UID for every writer, so each file has its own instance UID while study, series and
    // frame UIDs come from `uids`.
    w.setString(0x0008, 0x0018, dcmSDK::dcmWriter::newUID());
    w.setString(0x0008, 0x0020, "20240102");
    w.setString(0x0008, 0x0021, "20240102");
    w.setString(0x0008, 0x0022, "20240102");
    w.setString(0x0008, 0x0030, "101500");
    w.setString(0x0008, 0x0031, "102000");
    w.setString(0x0008, 0x0032, "103000");
    w.setString(0x0008, 0x0050, "");
    w.setString(0x0008, 0x0060, o.modality);
    w.setString(0x0008, 0x0070, "Tarnwick phantom");
    w.setString(0x0008, 0x0090, "");
    w.setString(0x0008, 0x1030, "Phantom study");
    w.setString(0x0008, 0x103E, o.modality + " phantom");
    w.setString(0x0010, 0x0010, o.patientName);
    w.setString(0x0010, 0x0020, o.patientID);
    w.setString(0x0010, 0x0030, "19700101");
    w.setString(0x0010, 0x0040, "O");
    w.setString(0x0010, 0x1020, "1.75");
    w.setString(0x0010, 0x1030, "70");
    w.setString(0x0018, 0x0050, num(o.sliceSpacing));
    w.setString(0x0018, 0x0088, num(o.sliceSpacing));
    // The tilt attribute is written only for a nonzero tilt, so untilted series lack it entirely.
    if (o.tiltDegrees != 0.0) w.setString(0x0018, 0x1120, num(o.tiltDegrees));
    w.setString(0x0018, 0x5100, o.patientPosition);
    w.setString(0x0020, 0x000D, uids.study);
    w.setString(0x0020, 0x000E, uids.series);
    w.setString(0x0020, 0x0010, "1");
    w.setString(0x0020, 0x0011, std::to_string(o.seriesNumber));
    w.setString(0x0020, 0x0052, uids.frame);
    // Orientation is the row direction followed by the column direction, six numbers in one value.
    w.setString(0x0020, 0x0037, triple(o.rowDirection) + "\\" + triple(o.columnDirection));
    // Row spacing comes first, so spacingY precedes spacingX.
    w.setString(0x0028, 0x0030, num(o.spacingY) + "\\" + num(o.spacingX));
    w.setString(0x0028, 0x1052, num(o.rescaleIntercept));
    w.setString(0x0028, 0x1053, num(o.rescaleSlope));
    // Units follow the modality: PT gives BQML, CT gives HU, and anything else, MR included, gives
    // US.
    w.setString(0x0028, 0x1054, o.modality == "PT" ? "BQML" : (o.modality == "CT" ? "HU" : "US"));
    // A width of 0 leaves out both window attributes; PT defaults do this.
    if (o.windowWidth > 0) {
        w.setString(0x0028, 0x1050, num(o.windowCenter));
        w.setString(0x0028, 0x1051, num(o.windowWidth));
    }
    if (o.modality == "CT") {
        w.setString(0x0018, 0x0022, "HELICAL MODE");
        w.setString(0x0018, 0x0060, "120");
    }
    if (o.modality == "PT") {
        w.setString(0x0054, 0x1001, "BQML");
        w.setString(0x0054, 0x1102, "START");
        w.setString(0x0054, 0x1321, "1");
        w.setString(0x0028, 0x0051, "DECY\\ATTN");
        w.setPath("(0054,0016)[0].(0018,1072)", "100000");
        w.setPath("(0054,0016)[0].(0018,1074)", "370000000");
        w.setPath("(0054,0016)[0].(0018,1075)", "6586.2");
        w.setPath("(0054,0016)[0].(0018,1078)", "20240102100000");
    }
}

// Writes one slice in row-major order, index j·columns + i. The engine is seeded from the seed and
// the slice index. The distribution needs a positive deviation, so it gets 1.0 when noise is off,
// but it is never sampled then. Values past the pixel type's range are clamped by storedValue
// before the cast.
template <class T>
void fillSlice(const SeriesOptions& o, int k, T* out) {
    std::mt19937 random(o.seed * 2654435761u + static_cast<unsigned>(k));
    std::normal_distribution<double> gauss(0.0, o.noise > 0.0 ? o.noise : 1.0);
    for (int j = 0; j < o.rows; ++j)
        for (int i = 0; i < o.columns; ++i) {
            double v = phantomValue(o, k, i, j);
            if (o.noise > 0.0) v += gauss(random);
            out[static_cast<size_t>(j) * o.columns + i] = static_cast<T>(storedValue(o, v));
        }
}

// Writes one file holding the given slices as frames, in the order given. The file-level position
// and slice location come from the first of them.
bool writeFile(const SeriesOptions& o, const Uids& uids, const std::vector<int>& sliceIndices, int instanceNumber,
               const std::string& path) {
    dcmSDK::dcmWriter w;
    commonAttributes(w, o, uids);
    const int k0 = sliceIndices.front();
    w.setString(0x0020, 0x0013, std::to_string(instanceNumber));
    const Point pos = slicePosition(o, k0);
    w.setString(0x0020, 0x0032, triple(pos));
    const Point normal = cross(o.rowDirection, o.columnDirection);
    // Slice location is the position projected on the normal (row × column). With the default
    // axes, a slice 0 at z = -47.5 gives -47.5.
    w.setString(0x0020, 0x1041, num(pos[0] * normal[0] + pos[1] * normal[1] + pos[2] * normal[2]));
    const size_t framePixels = static_cast<size_t>(o.columns) * o.rows;
    const int frames = static_cast<int>(sliceIndices.size());
    // Each frame of a multi-frame file says where it lies (Per-frame Functional Groups,
    // Plane Position).
    if (frames > 1)
        for (int f = 0; f < frames; ++f)
            if (!w.setPath("(5200,9230)[" + std::to_string(f) + "].(0020,9113)[0].(0020,0032)",
                           triple(slicePosition(o, sliceIndices[static_cast<size_t>(f)]))))
                return false;
    bool ok;
    // The pixel buffer type follows bitsAllocated and isSigned: 8 bits are always unsigned, and 16
    // bits are signed or unsigned. Frames are laid out back to back, framePixels apart.
    if (o.bitsAllocated == 8) {
        std::vector<std::uint8_t> px(framePixels * frames);
        for (int f = 0; f < frames; ++f) fillSlice(o, sliceIndices[f], px.data() + f * framePixels);
        ok = w.setPixels(px.data(), o.columns, o.rows, frames, 1, 8, false, "MONOCHROME2");
    } else if (o.isSigned) {
        std::vector<std::int16_t> px(framePixels * frames);
        for (int f = 0; f < frames; ++f) fillSlice(o, sliceIndices[f], px.data() + f * framePixels);
        ok = w.setPixels(px.data(), o.columns, o.rows, frames, 1, 16, true, "MONOCHROME2");
    } else {
        std::vector<std::uint16_t> px(framePixels * frames);
        for (int f = 0; f < frames; ++f) fillSlice(o, sliceIndices[f], px.data() + f * framePixels);
        ok = w.setPixels(px.data(), o.columns, o.rows, frames, 1, 16, false, "MONOCHROME2");
    }
    if (!ok) return false;
    for (const auto& t : o.extraTags) w.setString(t.group, t.element, t.value);
    for (auto [g, e] : o.missingTags) w.remove(g, e);
    return w.save(path.c_str(), o.syntax);
}

Uids makeUids(const SeriesOptions& o) {
    Uids u;
    u.study = o.studyUID.empty() ? dcmSDK::dcmWriter::newUID() : o.studyUID;
    u.series = o.seriesUID.empty() ? dcmSDK::dcmWriter::newUID() : o.seriesUID;
    u.frame = dcmSDK::dcmWriter::newUID();
    return u;
}

}  // namespace

// Any modality other than CT, MR or PT keeps the default CT window and phantom, with only the
// modality text changed. MR keeps slope 1 and intercept 0, so its 0…1000 values are stored
// unchanged.
SeriesOptions SeriesOptions::forModality(const std::string& modality) {
    SeriesOptions o;
    o.modality = modality;
    if (modality == "CT") {
        o.rescaleIntercept = -1024;
        o.windowCenter = 40;
        o.windowWidth = 400;
        o.phantom = Phantom::ct();
    } else if (modality == "MR") {
        o.windowCenter = 500;
        o.windowWidth = 1000;
        o.phantom = Phantom::mr();
    } else if (modality == "PT") {
        o.isSigned = true;
        o.rescaleSlope = 1.25;  // 40000 Bq/ml fits in 32000 stored
        o.windowWidth = 0;
        o.phantom = Phantom::pt();
    }
    return o;
}

// When centered, the origin is ignored and the volume's middle sits on (0, 0, 0). With 64 columns
// at 4 mm, slice 0 starts at -(63·4)/2 = -126 along the row. With 20 slices at 5 mm, it starts at
// -47.5 along the normal, so slice 19 lands at +47.5. Tilt then shifts slice k by
// k·sliceSpacing·tan(tilt) along the column direction. The centring ignores that shift.
Point slicePosition(const SeriesOptions& o, int k) {
    const Point normal = cross(o.rowDirection, o.columnDirection);
    Point first = o.origin;
    if (o.centered) {
        first = {0, 0, 0};
        first = add(first, o.rowDirection, -(o.columns - 1) * o.spacingX / 2.0);
        first = add(first, o.columnDirection, -(o.rows - 1) * o.spacingY / 2.0);
        first = add(first, normal, -(o.slices - 1) * o.sliceSpacing / 2.0);
    }
    Point p = add(first, normal, k * o.sliceSpacing);
    if (o.tiltDegrees != 0.0) p = add(p, o.columnDirection, k * o.sliceSpacing * std::tan(o.tiltDegrees * M_PI / 180.0));
    return p;
}

// Steps i columns along the row direction and j rows along the column direction from the slice's
// first pixel. Pixel (0, 0) is that position itself.
Point pixelPoint(const SeriesOptions& o, int k, int i, int j) {
    Point p = slicePosition(o, k);
    p = add(p, o.rowDirection, i * o.spacingX);
    return add(p, o.columnDirection, j * o.spacingY);
}

double phantomValue(const SeriesOptions& o, int k, int i, int j) { return o.phantom.valueAt(pixelPoint(o, k, i, j)); }

// Inverts value = stored·slope + intercept, rounds, and clamps to the pixel type. CT 1000 HU with
// intercept -1024 gives 2024, and air at -1000 gives 24. PT 40000 Bq/ml at slope 1.25 gives 32000.
// A zero slope is treated as 1.
std::int32_t storedValue(const SeriesOptions& o, double value) {
    const double slope = o.rescaleSlope == 0.0 ? 1.0 : o.rescaleSlope;
    double s = std::round((value - o.rescaleIntercept) / slope);
    double lo = 0, hi = 65535;
    if (o.bitsAllocated == 8)
        hi = 255;
    else if (o.isSigned)
        lo = -32768, hi = 32767;
    return static_cast<std::int32_t>(std::clamp(s, lo, hi));
}

// Each call makes new UIDs, so separately written slices share a study or series only when the
// options give those UIDs. Their frame of reference always differs.
bool writeSlice(const SeriesOptions& o, int k, int instanceNumber, const std::string& path) {
    return writeFile(o, makeUids(o), {k}, instanceNumber, path);
}

// Gap indices outside 0…slices-1, or listed twice, change nothing. Gapping every slice returns
// false before any file is written. On a failure, `files` keeps the entries of the files already
// written.
bool writeSeries(const SeriesOptions& o, const std::string& folder, std::vector<GeneratedFile>* files) {
    if (o.columns <= 0 || o.rows <= 0 || o.slices <= 0 || !makeFolder(folder)) return false;
    const Uids uids = makeUids(o);
    std::vector<int> present;
    for (int k = 0; k < o.slices; ++k)
        if (std::find(o.gaps.begin(), o.gaps.end(), k) == o.gaps.end()) present.push_back(k);
    if (present.empty()) return false;
    // Multi-frame output is always one IM0001.dcm with instance 1, reported under the first
    // present slice.
    if (o.multiFrame) {
        const std::string path = folder + "/IM0001.dcm";
        if (!writeFile(o, uids, present, 1, path)) return false;
        if (files) files->push_back({path, present.front(), 1});
        return true;
    }
    // Instance numbers follow the chosen order over the geometric positions.
    std::vector<int> byInstance = present;
    // Descending puts the last position in IM0001. Shuffled seeds its own engine with `seed`, so
    // the same options repeat the same order.
    if (o.order == InstanceOrder::Descending) std::reverse(byInstance.begin(), byInstance.end());
    if (o.order == InstanceOrder::Shuffled) std::shuffle(byInstance.begin(), byInstance.end(), std::mt19937(o.seed));
    for (size_t n = 0; n < byInstance.size(); ++n) {
        char name[32];
        // Four-digit numbers start at 1. Past 9999 the names simply grow wider.
        std::snprintf(name, sizeof name, "/IM%04zu.dcm", n + 1);
        const std::string path = folder + name;
        if (!writeFile(o, uids, {byInstance[n]}, static_cast<int>(n + 1), path)) return false;
        if (files) files->push_back({path, byInstance[n], static_cast<int>(n + 1)});
    }
    return true;
}

}  // namespace twgen
