// tarnwick-gen: writes a synthetic phantom series for tests, scripts and the example study.
//
//   tarnwick-gen --modality CT --size 64x64 --slices 20 --out /tmp/ct
//   tarnwick-gen --modality PT --syntax jpeg2000 --multiframe --out /tmp/pt
#include "tools/generator/SeriesGenerator.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>

// Builds a twgen::SeriesOptions from the modality's defaults, overrides it with the parsed options
// and writes the files. It returns 2 for a bad --size or --missing value, 1 when writing fails and
// 0 on success. CLI11_PARSE itself returns early for options that fail their checks.
int main(int argc, char** argv) {
    CLI::App app{"Write a synthetic DICOM series filled with a known phantom"};
    std::string modality = "CT", size = "64x64", out, single, syntax = "explicit", order = "ascending";
    std::string position = "HFS";
    int slices = 20;
    double spacing = 4.0, sliceSpacing = 5.0, tilt = 0.0, noise = 0.0;
    std::vector<double> orientation;
    std::vector<int> gaps;
    std::vector<std::string> missing;
    bool multiFrame = false;
    app.add_option("--modality", modality, "CT, MR or PT")->check(CLI::IsMember({"CT", "MR", "PT"}));
    app.add_option("--size", size, "COLUMNSxROWS");
    app.add_option("--slices", slices, "Number of slices")->check(CLI::Range(1, 4096));
    app.add_option("--spacing", spacing, "Pixel spacing in mm")->check(CLI::PositiveNumber);
    app.add_option("--slice-spacing", sliceSpacing, "Distance between slices in mm");
    app.add_option("--orientation", orientation, "Row and column direction cosines (6 numbers)")->expected(6);
    app.add_option("--position", position, "Patient position (HFS, FFS, HFP, ...)");
    app.add_option("--order", order, "Instance order")->check(CLI::IsMember({"ascending", "descending", "shuffled"}));
    app.add_option("--gaps", gaps, "Slice indices to leave out");
    app.add_option("--tilt", tilt, "Gantry tilt in degrees");
    app.add_flag("--multiframe", multiFrame, "One multi-frame file");
    app.add_option("--noise", noise, "Standard deviation of Gaussian noise added to each pixel (HU for CT)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--missing", missing, "Tags to leave out, as gggg,eeee");
    const std::map<std::string, dcmSDK::TransferSyntax> syntaxes = {
        {"implicit", dcmSDK::TransferSyntax::ImplicitLittle}, {"explicit", dcmSDK::TransferSyntax::ExplicitLittle},
        {"bigendian", dcmSDK::TransferSyntax::ExplicitBig},   {"deflated", dcmSDK::TransferSyntax::Deflated},
        {"jpeg-lossless", dcmSDK::TransferSyntax::JpegLossless}, {"jpeg-ls", dcmSDK::TransferSyntax::JpegLsLossless},
        {"rle", dcmSDK::TransferSyntax::Rle},                 {"jpeg2000", dcmSDK::TransferSyntax::Jpeg2000Lossless}};
    app.add_option("--syntax", syntax, "Transfer syntax")->check(CLI::IsMember({"implicit", "explicit", "bigendian", "deflated",
                                                                               "jpeg-lossless", "jpeg-ls", "rle", "jpeg2000"}));
    app.add_option("--out", out, "Output folder")->required();
    app.add_option("--single", single, "Write only the middle slice to this file name inside the folder");
    CLI11_PARSE(app, argc, argv);

    twgen::SeriesOptions o = twgen::SeriesOptions::forModality(modality);
    // The size must be two positive integers of at most 4096 joined by an x. For example,
    // "512x256" gives 512 columns and 256 rows, while "512", "0x64" and "5000x10" all end with
    // exit code 2.
    if (std::sscanf(size.c_str(), "%dx%d", &o.columns, &o.rows) != 2 || o.columns <= 0 || o.rows <= 0 ||
        o.columns > 4096 || o.rows > 4096) {
        std::fprintf(stderr, "tarnwick-gen: bad --size %s\n", size.c_str());
        return 2;
    }
    o.slices = slices;
    o.spacingX = o.spacingY = spacing;
    o.sliceSpacing = sliceSpacing;
    o.noise = noise;
    if (orientation.size() == 6) {
        o.rowDirection = {orientation[0], orientation[1], orientation[2]};
        o.columnDirection = {orientation[3], orientation[4], orientation[5]};
    }
    o.patientPosition = position;
    // After the IsMember check the only remaining value is ascending, which is what the final
    // branch maps to.
    o.order = order == "descending" ? twgen::InstanceOrder::Descending
                                    : order == "shuffled" ? twgen::InstanceOrder::Shuffled : twgen::InstanceOrder::Ascending;
    o.gaps = gaps;
    o.tiltDegrees = tilt;
    o.multiFrame = multiFrame;
    o.syntax = syntaxes.at(syntax);
    for (const auto& m : missing) {
        unsigned g = 0, e = 0;
        if (std::sscanf(m.c_str(), "%x,%x", &g, &e) != 2 || g > 0xFFFF || e > 0xFFFF) {
            std::fprintf(stderr, "tarnwick-gen: bad --missing %s\n", m.c_str());
            return 2;
        }
        o.missingTags.push_back({static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(e)});
    }
    bool ok;
    // With --single the whole series is still written into out, and its files are collected in
    // none. The single-file step runs only if that write succeeds and reports at least one file.
    if (!single.empty()) {
        std::vector<twgen::GeneratedFile> none;
        ok = twgen::writeSeries(o, out, &none) && !none.empty();
        // Because of the &&, writeSlice is skipped once ok is false. It uses index o.slices / 2,
        // which is 10 for 20 slices and 0 for 1 slice, and writes to the named file inside out.
        ok = ok && twgen::writeSlice(o, o.slices / 2, 1, out + "/" + single);
    } else {
        ok = twgen::writeSeries(o, out);
    }
    // The same message covers a failed series write, an empty file list and a failed single-slice
    // write.
    if (!ok) {
        std::fprintf(stderr, "tarnwick-gen: cannot write the series to %s\n", out.c_str());
        return 1;
    }
    return 0;
}
