// The series generator: files land where the options say, in the order, gaps, tilt and
// frames asked for, with the phantom's values, read back through the toolkit.
#include "toolkit/TestFiles.h"
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/dcmSDK.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace {

using testfiles::ScratchDir;

// Splits a backslash-separated multi-value string, e.g. "1.5\-2\30", into doubles. Each strtod
// stops at a backslash, which is stepped over, and parsing ends at the first text strtod cannot
// read.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    const char* s = text.c_str();
    while (*s) {
        char* end = nullptr;
        v.push_back(std::strtod(s, &end));
        if (end == s) break;
        s = *end == '\\' ? end + 1 : end;
    }
    return v;
}

TEST(Generator, PhantomValuesAreWhereTheShapesAre) {
    twgen::Phantom p = twgen::Phantom::ct();
    // The expected values are the phantom's materials as the phantom defines them: water 0, bone
    // 1000, fat -100, air -1000 outside the cylinder.
    EXPECT_EQ(p.valueAt({0, 0, 0}), 0);        // water
    EXPECT_EQ(p.valueAt({30, 0, 0}), 1000);    // bone sphere centre
    EXPECT_EQ(p.valueAt({-30, 0, 14}), -100);  // inside the fat sphere
    EXPECT_EQ(p.valueAt({0, 0, 101}), -1000);  // beyond the cylinder
    EXPECT_EQ(p.valueAt({81, 0, 0}), -1000);
}

TEST(Generator, OrderGapsAndTiltShapeTheSeries) {
    ScratchDir dir;
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    o.columns = o.rows = 16;
    o.slices = 6;
    o.gaps = {2};
    o.order = twgen::InstanceOrder::Descending;
    o.tiltDegrees = 10;
    std::vector<twgen::GeneratedFile> files;
    ASSERT_TRUE(twgen::writeSeries(o, dir.file("series"), &files));
    // Six slices with index 2 listed as a gap leave five written files.
    ASSERT_EQ(files.size(), 5u);
    std::set<int> slices;
    for (size_t n = 0; n < files.size(); ++n) {
        const auto& f = files[n];
        slices.insert(f.slice);
        if (n > 0) {
            // With Descending order, each file written holds a lower slice index than the one
            // before it.
            EXPECT_LT(f.slice, files[n - 1].slice);  // descending positions
        }
        dcmSDK::dcmReadTag t;
        ASSERT_TRUE(t.setFile(f.path.c_str()));
        EXPECT_EQ(std::atoi(t.getTag(0x0020, 0x0013)), f.instanceNumber);
        std::vector<double> pos = numbers(t.getTag(0x0020, 0x0032));
        ASSERT_EQ(pos.size(), 3u);
        // Slices step along z by the slice spacing and shear along y by tan(tilt).
        const twgen::Point first = twgen::slicePosition(o, 0);
        // The test expects a spacing of 5 between slices. Slice 3, for example, sits 15 above
        // slice 0 in z and 15·tan(10°) ≈ 2.645 further along y.
        EXPECT_NEAR(pos[2] - first[2], f.slice * 5.0, 1e-6);
        EXPECT_NEAR(pos[1] - first[1], f.slice * 5.0 * std::tan(10 * M_PI / 180), 1e-6);
        EXPECT_STREQ(t.getTag(0x0018, 0x1120), "10");
    }
    // The gap slice is never written.
    EXPECT_EQ(slices.count(2), 0u);
}

TEST(Generator, ShuffledOrderIsAPermutationAndMissingTagsAreMissing) {
    ScratchDir dir;
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("MR");
    o.columns = o.rows = 8;
    o.slices = 10;
    o.order = twgen::InstanceOrder::Shuffled;
    o.missingTags = {{0x0028, 0x0030}, {0x0018, 0x5100}};
    std::vector<twgen::GeneratedFile> files;
    ASSERT_TRUE(twgen::writeSeries(o, dir.file("s"), &files));
    std::set<int> seen;
    bool moved = false;
    for (size_t n = 0; n < files.size(); ++n) {
        seen.insert(files[n].slice);
        // moved turns true when any file's slice differs from its position in the list, so an
        // unshuffled series would fail the test.
        moved |= files[n].slice != static_cast<int>(n);
        dcmSDK::dcmReader r;
        ASSERT_TRUE(r.setFile(files[n].path.c_str()));
        char buf[64];
        // A false read means the tag is absent from the file.
        EXPECT_FALSE(r.readDicomTagString(0x0028, 0x0030, buf, sizeof buf));
        EXPECT_FALSE(r.readDicomTagString(0x0018, 0x5100, buf, sizeof buf));
    }
    // Ten distinct slices across the files show each slice was written exactly once.
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_TRUE(moved);
}

TEST(Generator, ObliqueOrientationSamplesThePhantomInPatientSpace) {
    twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    o.rowDirection = {c, s, 0};
    o.columnDirection = {-s, c, 0};
    o.columns = o.rows = 32;
    o.slices = 3;
    // The pixel nearest the bone sphere's centre (30, 0, 0) holds bone.
    const twgen::Point p0 = twgen::slicePosition(o, 1);
    const double dx = 30 - p0[0], dy = 0 - p0[1];
    // The offset from the slice origin is projected onto the row axis (c, s) and the column axis
    // (-s, c), which are rotated 30°, and rounded to the nearest pixel.
    const int i = static_cast<int>(std::lround((dx * c + dy * s) / o.spacingX));
    const int j = static_cast<int>(std::lround((-dx * s + dy * c) / o.spacingY));
    EXPECT_EQ(twgen::phantomValue(o, 1, i, j), 1000);
    // With a slope of 1, the stored value is 1000 - (-1024) = 2024.
    EXPECT_EQ(twgen::storedValue(o, 1000), 2024);  // intercept -1024
}

}  // namespace
