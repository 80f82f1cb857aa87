// tarnwick-make-example OUT.zip: writes the example study of a new archive.
//
// One fictitious patient with one study of two series: a CT head phantom of 120 slices of
// 512 × 512 and an MR series of 24 slices of 128 × 128. The UIDs are fixed, so installing
// the example twice finds the same images.
#include "tools/generator/SeriesGenerator.h"

#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Adds every regular file directly inside the folder, sorted by path so entry order does not
// depend on directory listing order; subfolders are not descended. Returns false at the first
// failing zip call and leaves the zip open for the caller to close.
bool addFolder(zipFile zf, const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zip_fileinfo info{};
        // Every entry gets the same fixed timestamp, so repeated runs give identical entry times.
        info.tmz_date = {0, 0, 12, 2, 0, 2024};
        std::string name = prefix + f.filename().string();
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0) != ZIP_OK)
            return false;
        // The whole file is read into memory first and written in one call.
        if (zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) return false;
        if (zipCloseFileInZip(zf) != ZIP_OK) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-make-example OUT.zip\n");
        return 2;
    }
    const std::string out = argv[1];
    std::error_code ec;
    // The series are generated in a scratch folder beside the output. It is cleared first so files
    // from an earlier run are not zipped again; errors here go to ec and are ignored.
    fs::path work = fs::path(out).parent_path() / "example-work";
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    fs::create_directories(fs::path(out).parent_path(), ec);

    const std::string studyUID = "2.25.318046527339203474917285731402";
    twgen::SeriesOptions ct = twgen::SeriesOptions::forModality("CT");
    ct.columns = ct.rows = 512;
    ct.slices = 120;
    ct.spacingX = ct.spacingY = 0.4;
    ct.sliceSpacing = 1.5;
    ct.patientName = "Example^Demo Patient";
    ct.patientID = "TW-EXAMPLE-0001";
    ct.studyUID = studyUID;
    // Series UIDs extend the study UID with .1 and .2, so both series share one study and repeat
    // across runs.
    ct.seriesUID = studyUID + ".1";
    ct.seriesNumber = 1;

    twgen::SeriesOptions mr = twgen::SeriesOptions::forModality("MR");
    mr.columns = mr.rows = 128;
    mr.slices = 24;
    mr.spacingX = mr.spacingY = 1.6;
    mr.sliceSpacing = 6.0;
    mr.patientName = ct.patientName;
    mr.patientID = ct.patientID;
    mr.studyUID = studyUID;
    mr.seriesUID = studyUID + ".2";
    mr.seriesNumber = 2;

    if (!twgen::writeSeries(ct, (work / "CT").string()) || !twgen::writeSeries(mr, (work / "MR").string())) {
        std::fprintf(stderr, "tarnwick-make-example: cannot write the series\n");
        return 1;
    }
    // The zip is written to OUT.zip.part and renamed only on success, so a failed run leaves no
    // partial OUT.zip.
    const std::string temp = out + ".part";
    zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    bool ok = zf && addFolder(zf, work / "CT", "Example/CT/") && addFolder(zf, work / "MR", "Example/MR/");
    // zipClose runs even after a failed add, so the file is closed before the partial file is
    // deleted.
    if (zf && zipClose(zf, nullptr) != ZIP_OK) ok = false;
    fs::remove_all(work, ec);
    if (!ok) {
        fs::remove(temp, ec);
        std::fprintf(stderr, "tarnwick-make-example: cannot write %s\n", out.c_str());
        return 1;
    }
    fs::rename(temp, out, ec);
    // A failed rename also exits with 1.
    return ec ? 1 : 0;
}
