// Toolkit speed beside plain DCMTK on the same generated files:
//   Header/*  files per second of header-only reading (toolkit ≥ 0.8× DCMTK).
//   Decode/*  pixel decoding throughput in MB of decoded pixels per second, per syntax.
#include "tools/generator/SeriesGenerator.h"
#include "toolkit/Baseline.h"
#include "toolkit/dcmSDK.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Holds the generated inputs: a 64-slice series for header reads and one slice per transfer syntax
// for decoding. The whole folder is removed when a Files is created and again when it is
// destroyed.
struct Files {
    std::string dir;
    std::vector<std::string> headerSet;              // 64 CT slices, 512 × 512
    std::map<std::string, std::string> bySyntax;     // one 512 × 512 CT slice each

    Files() {
        // The folder has a fixed name, and remove_all clears files left there by an earlier run.
        dir = (std::filesystem::temp_directory_path() / "tw-bench-toolkit").string();
        std::filesystem::remove_all(dir);
        // The generator starts from its CT defaults, then sets a 512 × 512 size, 0.5 spacing and
        // 64 slices.
        twgen::SeriesOptions o = twgen::SeriesOptions::forModality("CT");
        o.columns = o.rows = 512;
        o.spacingX = o.spacingY = 0.5;
        o.slices = 64;
        std::vector<twgen::GeneratedFile> files;
        // The path of each written file is collected into headerSet, in the order the generator
        // reports them.
        twgen::writeSeries(o, dir + "/series", &files);
        for (auto& f : files) headerSet.push_back(f.path);
        const std::pair<const char*, dcmSDK::TransferSyntax> syntaxes[] = {
            {"explicit", dcmSDK::TransferSyntax::ExplicitLittle}, {"implicit", dcmSDK::TransferSyntax::ImplicitLittle},
            {"bigendian", dcmSDK::TransferSyntax::ExplicitBig},   {"deflated", dcmSDK::TransferSyntax::Deflated},
            {"jpeg-lossless", dcmSDK::TransferSyntax::JpegLossless}, {"jpeg-ls", dcmSDK::TransferSyntax::JpegLsLossless},
            {"rle", dcmSDK::TransferSyntax::Rle},                 {"jpeg2000", dcmSDK::TransferSyntax::Jpeg2000Lossless}};
        for (auto [name, syntax] : syntaxes) {
            // The slice count is set back to 1 for every syntax file; writeSlice(o, 0, 1, path)
            // writes slice 0 of a one-slice series.
            o.slices = 1;
            o.syntax = syntax;
            const std::string path = dir + "/" + name + ".dcm";
            // A syntax gets an entry only when its write succeeds.
            if (twgen::writeSlice(o, 0, 1, path)) bySyntax[name] = path;
        }
    }
    ~Files() { std::filesystem::remove_all(dir); }
};

// Because of the function-local static, the files are generated at the first benchmark that uses
// them, and the destructor removes them at exit.
Files& files() {
    static Files f;
    return f;
}

void Header_Toolkit(benchmark::State& state) {
    const auto& list = files().headerSet;
    // The index cycles through the 64 files, so iteration 64 reads list[0] again.
    size_t i = 0;
    char buf[1024];
    for (auto _ : state) {
        dcmSDK::dcmReader r;
        bool ok = r.setFile(list[i++ % list.size()].c_str());
        std::uint16_t v = 0;
        // Reads the DICOM tags Modality, Image Position, Image Orientation, Pixel Spacing, Rescale
        // Slope and Rescale Intercept, then Rows, Columns and Bits Allocated. The shared buffer is
        // overwritten on each read.
        r.readDicomTagString(0x0008, 0x0060, buf, sizeof buf);
        r.readDicomTagString(0x0020, 0x0032, buf, sizeof buf);
        r.readDicomTagString(0x0020, 0x0037, buf, sizeof buf);
        r.readDicomTagString(0x0028, 0x0030, buf, sizeof buf);
        r.readDicomTagString(0x0028, 0x1053, buf, sizeof buf);
        r.readDicomTagString(0x0028, 0x1052, buf, sizeof buf);
        r.readDicomTagUint16(0x0028, 0x0010, v);
        r.readDicomTagUint16(0x0028, 0x0011, v);
        r.readDicomTagUint16(0x0028, 0x0100, v);
        benchmark::DoNotOptimize(ok);
    }
    // One item is one file, so the reported rate is files per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Header_Toolkit);

void Header_Dcmtk(benchmark::State& state) {
    const auto& list = files().headerSet;
    size_t i = 0;
    // Each iteration loads the header of the next file in the cycle through the DCMTK baseline.
    for (auto _ : state) benchmark::DoNotOptimize(dcmSDK::baseline::loadHeader(list[i++ % list.size()].c_str()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Header_Dcmtk);

void Decode_Toolkit(benchmark::State& state, const char* syntax) {
    // operator[] inserts an empty path for a syntax that was not written, and that empty path is
    // then passed to setFile.
    const std::string path = files().bySyntax[syntax];
    int64_t bytes = 0;
    for (auto _ : state) {
        dcmSDK::dcmReader r;
        r.setFile(path.c_str());
        dcmSDK::PixelType type;
        int count = 0;
        benchmark::DoNotOptimize(r.readDicomPixelPointer(type, count));
        // count is charged at two bytes per value; for a 512 × 512 slice that is 262,144 × 2 =
        // 524,288 bytes per iteration.
        bytes += static_cast<int64_t>(count) * 2;
    }
    state.SetBytesProcessed(bytes);
}

void Decode_Dcmtk(benchmark::State& state, const char* syntax) {
    const std::string path = files().bySyntax[syntax];
    int64_t bytes = 0;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        // On the first failure the benchmark is marked skipped with a reason and the loop stops.
        if (!dcmSDK::baseline::decodePixels(path.c_str(), out)) {
            state.SkipWithError("DCMTK cannot decode this syntax");
            break;
        }
        // For DCMTK the byte count is the size of the decoded buffer, while the toolkit figure is
        // derived from count × 2.
        bytes += static_cast<int64_t>(out.size());
    }
    state.SetBytesProcessed(bytes);
}

// Registers the toolkit and DCMTK decode benchmarks under the same name, so each syntax appears as
// a pair.
#define DECODE(name, syntax)                                    \
    BENCHMARK_CAPTURE(Decode_Toolkit, name, syntax);            \
    BENCHMARK_CAPTURE(Decode_Dcmtk, name, syntax)

DECODE(explicit, "explicit");
DECODE(implicit, "implicit");
DECODE(bigendian, "bigendian");
DECODE(deflated, "deflated");
DECODE(jpeg_lossless, "jpeg-lossless");
DECODE(jpeg_ls, "jpeg-ls");
DECODE(rle, "rle");
// JPEG 2000 is registered for the toolkit only, with no DCMTK counterpart.
BENCHMARK_CAPTURE(Decode_Toolkit, jpeg2000, "jpeg2000");

}  // namespace

BENCHMARK_MAIN();
