/*
 * Scans a folder of DICOM files into a cache of header records. listFolder gathers the regular
 * files below the folder in natural order; scanFiles reads each header through readRecord, on a
 * second thread when there are enough files; assemble then decides whether the records form one
 * evenly spaced volume or stay a plain series, and the result goes to a prebin file whose path
 * cachePathOf derives from the folder. readRecord also remembers, per file path, where the toolkit
 * reports plain pixels, in a process-wide map that the loader drains with recallPlainPixels.
 * Progress runs from 2 to 99 through postProgress as the stages advance.
 */
#include "imaging/data/isDcmScan.h"

#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "imaging/data/isGeometry.h"
#include "imaging/data/isPrebinFile.h"
#include "imaging/data/isDcmReader.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace isImageSDK {

namespace {

// Largest difference in pixel spacing, in either axis, that still lets two records join one
// volume.
constexpr float kSpacingTolerance = 0.001f;
// Largest difference allowed in each component of the row, column and normal directions between a
// record and the first one.
constexpr float kDirectionTolerance = 1e-4f;
// Serves three checks in assemble: how far a position may lie off the first image's normal line,
// the smallest step between neighbours, and how much steps may differ from the first step.
constexpr float kPositionTolerance = 0.01f;  // millimetres
// Folders of fewer files are read by one thread: a second one would cost more to start
// than it saves.
constexpr std::size_t kParallelFrom = 16;

// An empty folder becomes "/", so a name appended later always follows a separator.
std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Skips leading spaces only, then reads the first number; trailing text is ignored, so "2.5\3"
// gives 2.5. Blank text, text with no number, and infinities or NaN that strtod accepts all give
// false.
bool parseNumber(const char* text, double& out) {
    while (*text == ' ') ++text;
    if (!*text) return false;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// The value is truncated toward zero, so "12.7" gives 12; anything outside the 32-bit signed range
// is rejected instead of wrapped.
bool parseInteger(const char* text, long& out) {
    double v;
    if (!parseNumber(text, v)) return false;
    if (v > 2147483647.0 || v < -2147483648.0) return false;
    out = static_cast<long>(v);
    return true;
}

// Natural order: runs of digits compare by value, everything else byte by byte.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros are skipped so that "007" and "7" are compared by their values.
            std::size_t i2 = i, j2 = j;
            while (i2 < a.size() && a[i2] == '0') ++i2;
            while (j2 < b.size() && b[j2] == '0') ++j2;
            std::size_t ie = i2, je = j2;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // With leading zeros gone, a longer run of digits is always the larger number.
            if (ie - i2 != je - j2) return ie - i2 < je - j2;
            // Runs of equal length compare by value when compared as text.
            int c = a.compare(i2, ie - i2, b, j2, je - j2);
            if (c != 0) return c < 0;
            if (ie - i != je - j) return ie - i < je - j;  // fewer leading zeros first
            i = ie;
            j = je;
        } else {
            // Bytes are compared unsigned, so bytes above 127 sort after ASCII whatever the
            // signedness of char.
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // When one string runs out first, the one with fewer characters left is the smaller.
    return a.size() - i < b.size() - j;
}

// Matching is exact and case-sensitive; any other text gives posture 0 with the head-feet
// direction unknown.
void postureFromText(const char* text, int32_t& posture, int32_t& headFeet) {
    static const struct {
        const char* text;
        int32_t posture, headFeet;
    } kPositions[] = {{"HFS", 0, 0}, {"HFP", 1, 0}, {"HFDR", 2, 0}, {"HFDL", 3, 0},
                      {"FFS", 0, 1}, {"FFP", 1, 1}, {"FFDR", 2, 1}, {"FFDL", 3, 1}};
    for (const auto& p : kPositions) {
        if (std::strcmp(text, p.text) == 0) {
            posture = p.posture;
            headFeet = p.headFeet;
            return;
        }
    }
    posture = 0;
    headFeet = kHeadFeetUnknown;
}

// Each component is checked on its own, so this is a box test, not a Euclidean distance.
bool within(engine::Vec3 a, engine::Vec3 b, float tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

}  // namespace

// Each scan owns its own toolkit reader and tag buffer, which is why a second thread needs a scan
// object of its own.
isDcmScan::isDcmScan() : reader_(std::make_unique<dcmSDK::dcmReader>()) { buffer_[0] = 0; }

isDcmScan::~isDcmScan() = default;

// Trailing slashes are normalised first, so "a/b" and "a/b/" share a cache. A folder inside the
// writable path is keyed by its part below that path; for a writable path "/w/" and a folder
// "/w/data/s1/", the key is taken from "data/s1/".
std::string isDcmScan::cachePathOf(const std::string& folderIn) {
    std::string folder = withSlash(folderIn);
    const std::string writable = engine::getWritablePath();
    std::string part = folder;
    if (folder.size() >= writable.size() && folder.compare(0, writable.size(), writable) == 0)
        part = folder.substr(writable.size());
    return writable + "zv/tmp/dcmbuf/" + std::to_string(NSUI::fileKey(part)) + ".prebin";
}

// "x.prebin" becomes "x.raw"; a name without that extension just gets ".raw" appended.
std::string isDcmScan::pixelCachePathOf(const std::string& prebinPath) {
    const std::string ext = ".prebin";
    if (prebinPath.size() >= ext.size() && prebinPath.compare(prebinPath.size() - ext.size(), ext.size(), ext) == 0)
        return prebinPath.substr(0, prebinPath.size() - ext.size()) + ".raw";
    return prebinPath + ".raw";
}

// This also creates the cache directory, ignoring any error. It returns an empty string when no
// regular cache file exists.
std::string isDcmScan::findCache(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(engine::getWritablePath() + "zv/tmp/dcmbuf/", ec);
    std::string path = cachePathOf(folder);
    return fs::is_regular_file(path, ec) ? path : std::string();
}

// Removes both the header cache and its pixel cache; files that are already missing are ignored.
void isDcmScan::deleteCache(const std::string& folder) {
    std::string path = cachePathOf(folder);
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(pixelCachePathOf(path), ec);
}

// Walks all subfolders, skipping those it may not read. An iteration error ends the walk and keeps
// the names gathered so far. Names are relative to the folder, with forward slashes, and only
// regular files count.
std::vector<std::string> isDcmScan::listFolder(const std::string& folderIn) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root(withSlash(folderIn));
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        names.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

void isDcmScan::postProgress(int value) {
    NSUI::NSNotificationCenter::getInstance()->postInt(nullptr, NSUI::kNotifyActivityCount, value, progressObject_,
                                                       true);
}

// False only when the folder is not a directory. An empty folder returns true without writing a
// cache.
bool isDcmScan::scanFolder(const std::string& folderIn) {
    const std::string folder = withSlash(folderIn);
    const std::string cachePath = cachePathOf(folder);
    engine::log("create buffer:%s", cachePath.c_str());
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    std::vector<std::string> names = listFolder(folder);
    if (names.empty()) return true;
    postProgress(2);
    const std::size_t n = names.size();
    // Posts values from 2 up to 11 before reading starts; with five files these are 2, 4, 6, 8 and
    // 10.
    for (std::size_t e = 0; e < n; ++e) postProgress(static_cast<int>(e * 10 / n + 2));
    fs::create_directories(fs::path(cachePath).parent_path(), ec);
    // A failed scan removes any cache file at that path, so findCache will not report one for this
    // folder.
    if (!scanFiles(folder, names)) fs::remove(cachePath, ec);
    return true;
}

// The text lives in buffer_, which the next call overwrites, so callers must use or copy it before
// asking for another tag. Null means the tag could not be read.
const char* isDcmScan::tag(unsigned short group, unsigned short element) {
    if (!reader_->readDicomTagString(group, element, buffer_, sizeof(buffer_))) return nullptr;
    return buffer_;
}

namespace {

// Entries are taken out by the loader; the scans of folders never opened are dropped
// together once there are this many.
constexpr std::size_t kRememberedFiles = 1 << 16;
// The map is shared by every scan object, the helper thread's included, so each access takes this
// lock.
std::mutex gPlainLock;
std::unordered_map<std::string, dcmSDK::PlainPixels> gPlain;

}  // namespace

void isDcmScan::rememberPlainPixels(const std::string& path, const dcmSDK::PlainPixels& where) {
    std::lock_guard<std::mutex> guard(gPlainLock);
    // At the limit the whole map is emptied at once; a path stored before that can no longer be
    // recalled.
    if (gPlain.size() >= kRememberedFiles) gPlain.clear();
    gPlain[path] = where;
}

// A successful recall removes the entry, so each remembered location is handed out only once.
bool isDcmScan::recallPlainPixels(const std::string& path, dcmSDK::PlainPixels& where) {
    std::lock_guard<std::mutex> guard(gPlainLock);
    auto it = gPlain.find(path);
    if (it == gPlain.end()) return false;
    where = it->second;
    gPlain.erase(it);
    return true;
}

// False when the header cannot be opened, rows or columns are missing or zero, or the pixel kind
// cannot be told or has no supported pixel type. seriesMark is only ever set, never cleared, so it
// accumulates over every file of a scan.
bool isDcmScan::readRecord(const std::string& path, isScanRecord& r, bool& seriesMark) {
    r = isScanRecord();
    // The header alone: the scan never needs the pixel data.
    if (!reader_->setFileHeader(path.c_str())) return false;
    uint16_t columns = 0, rows = 0;
    if (!reader_->readDicomTagUint16(0x0028, 0x0011, columns) || !reader_->readDicomTagUint16(0x0028, 0x0010, rows) ||
        columns == 0 || rows == 0)
        return false;
    r.columns = columns;
    r.rows = rows;
    bool mark = false;

    const char* t;
    // The modality flags require the tag to be present; without it the record keeps its default
    // modality and all three flags are false.
    if ((t = tag(0x0008, 0x0060))) r.modality = modalityFromText(t);
    const bool isCT = t && r.modality == kModalityCT;
    const bool isPT = t && r.modality == kModalityPT;
    const bool isMR = t && r.modality == kModalityMR;

    r.spacingX = r.spacingY = 1.0f;
    if ((t = tag(0x0028, 0x0030))) {
        std::vector<double> v = parseValues(t, 2);
        // A spacing that is not positive and finite leaves both axes at 1.0.
        if (v.size() == 2 && std::isfinite(v[0]) && std::isfinite(v[1]) && v[0] > 0 && v[1] > 0) {
            r.spacingY = static_cast<float>(v[0]);
            r.spacingX = static_cast<float>(v[1]);
        }
    }
    long frames = 1;
    // Frame counts are clamped to 32767; a count that is missing, not numeric or below one gives a
    // single frame.
    if ((t = tag(0x0028, 0x0008)) && parseInteger(t, frames) && frames >= 1)
        r.frames = static_cast<int16_t>(std::min<long>(frames, 32767));
    else
        r.frames = 1;
    // A multi-frame file keeps the folder from being treated as a volume.
    if (r.frames > 1) mark = true;

    if ((t = tag(0x0018, 0x5100))) {
        postureFromText(t, r.posture, r.headFeet);
    } else if (isCT || isPT || isMR) {
        r.posture = 0;
        r.headFeet = kHeadFeetUnknown;
    }

    // Geometry counts as valid until the position or the orientation fails to parse as finite
    // values.
    r.geometryValid = true;
    engine::Vec3 position{0, 0, 0}, rowDir{1, 0, 0}, colDir{0, 1, 0};
    std::vector<double> v;
    if ((t = tag(0x0020, 0x0032)) && (v = parseValues(t, 3)).size() == 3 &&
        std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) {
        position = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    } else {
        r.geometryValid = false;
    }
    if ((t = tag(0x0020, 0x0037)) && (v = parseValues(t, 6)).size() == 6 &&
        std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) {
        rowDir = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
        colDir = {static_cast<float>(v[3]), static_cast<float>(v[4]), static_cast<float>(v[5])};
    } else {
        r.geometryValid = false;
    }
    if (!r.geometryValid) mark = true;
    // The matrix is built even without valid geometry, from the defaults where parsing failed.
    r.matrix = sliceMatrix(r.posture, r.headFeet, rowDir, colDir, position);

    if ((t = tag(0x0008, 0x0080))) setFixedText(r.institution, sizeof(r.institution), t);
    if ((t = tag(0x0008, 0x103E))) setFixedText(r.seriesDescription, sizeof(r.seriesDescription), t);
    // The date needs exactly eight characters and the time at least six; otherwise that part of
    // the series time is left as it is.
    if ((t = tag(0x0008, 0x0021)) && std::strlen(t) == 8) parseDateTime(r.seriesTime, t, 1);
    if ((t = tag(0x0008, 0x0031)) && std::strlen(t) > 5) parseDateTime(r.seriesTime, t, 2);
    if ((t = tag(0x0010, 0x0010))) setFixedText(r.patientName, sizeof(r.patientName), t);
    if ((t = tag(0x0010, 0x0020))) setFixedText(r.patientID, sizeof(r.patientID), t);
    if ((t = tag(0x0010, 0x0040))) r.sex = std::strcmp(t, "F") == 0 ? 'F' : std::strcmp(t, "M") == 0 ? 'M' : 'U';
    if ((t = tag(0x0010, 0x1010))) setFixedText(r.patientAge, sizeof(r.patientAge), t);
    double number;
    if ((t = tag(0x0010, 0x1030)) && parseNumber(t, number)) r.patientWeight = static_cast<float>(number);
    if ((t = tag(0x0010, 0x1020)) && parseNumber(t, number)) r.patientSize = static_cast<float>(number);
    if ((t = tag(0x0020, 0x0010))) setFixedText(r.studyID, sizeof(r.studyID), t);
    if ((t = tag(0x0020, 0x0011))) setFixedText(r.seriesNumber, sizeof(r.seriesNumber), t);
    // Without a usable instance number there is nothing to sort by, so the scan falls back to a
    // series.
    long instance = 0;
    if ((t = tag(0x0020, 0x0013)) && parseInteger(t, instance))
        r.instanceNumber = static_cast<int16_t>(instance);
    else
        mark = true;

    uint16_t u16 = 0;
    r.bitsAllocated = reader_->readDicomTagUint16(0x0028, 0x0100, u16) ? u16 : 8;
    r.rescaleIntercept = (t = tag(0x0028, 0x1052)) && parseNumber(t, number) ? static_cast<float>(number) : 0.0f;
    r.rescaleSlope = (t = tag(0x0028, 0x1053)) && parseNumber(t, number) ? static_cast<float>(number) : 1.0f;
    int32_t representation = reader_->readDicomTagUint16(0x0028, 0x0103, u16) ? std::min<int32_t>(u16, 1) : 0;
    r.signMode = representation;
    if ((t = tag(0x0028, 0x0004)) && std::strcmp(t, "MONOCHROME1") == 0) r.signMode = representation + 2;
    r.windowCenter = (t = tag(0x0028, 0x1050)) && parseNumber(t, number) ? static_cast<float>(number)
                                                                          : (isPT ? 10000.0f : 128.0f);
    r.windowWidth = (t = tag(0x0028, 0x1051)) && parseNumber(t, number) ? static_cast<float>(number)
                                                                         : (isPT ? 20000.0f : 255.0f);

    // The toolkit's pixel kind, told from the header alone (the scan never decodes pixels).
    dcmSDK::PixelType kind = dcmSDK::PIXEL_8BIT;
    if (!reader_->readDicomPixelType(kind)) return false;
    // choosePixelType reads only the modality, slope, intercept and sign mode from the record, so
    // these are the only fields copied across.
    isSliceInfo values;
    values.modality = r.modality;
    values.rescaleSlope = r.rescaleSlope;
    values.rescaleIntercept = r.rescaleIntercept;
    values.signMode = r.signMode;
    r.pixelType = choosePixelType(r.bitsAllocated, kind, values);
    if (r.pixelType < 0) return false;

    if (isCT && (t = tag(0x0018, 0x0022))) setFixedText(r.scanOptions, sizeof(r.scanOptions), t);
    if (isPT) {
        long trigger;
        // The binary form is tried first; the text form keeps only the low 16 bits of the parsed
        // value.
        if (reader_->readDicomTagUint16(0x0018, 0x1060, u16))
            r.triggerTime = static_cast<int16_t>(u16);
        else if ((t = tag(0x0018, 0x1060)) && parseInteger(t, trigger))
            r.triggerTime = static_cast<int16_t>(static_cast<uint16_t>(trigger));

        r.decayFactor = (t = tag(0x0054, 0x1321)) && parseNumber(t, number) ? static_cast<float>(number) : 0.0f;
        // 4 stands for a missing or unrecognised decay correction, as 3 does below for units.
        r.decayCorrection = 4;
        if ((t = tag(0x0054, 0x1102))) {
            if (std::strcmp(t, "ADMIN") == 0) r.decayCorrection = 1;
            else if (std::strcmp(t, "START") == 0) r.decayCorrection = 2;
            else if (std::strcmp(t, "NONE") == 0) r.decayCorrection = 3;
        }
        r.totalDose = (t = tag(0x0018, 0x1074)) && parseNumber(t, number) ? static_cast<float>(number) : 0.0f;
        r.suvFactor = (t = tag(0x7053, 0x1000)) && parseNumber(t, number) ? static_cast<float>(number) : 0.0f;
        r.halfLife = (t = tag(0x0018, 0x1075)) && parseNumber(t, number) ? static_cast<float>(number) : 0.0f;
        r.units = 3;
        if ((t = tag(0x0054, 0x1001))) {
            if (std::strcmp(t, "BQML") == 0) r.units = 1;
            else if (std::strcmp(t, "CNTS") == 0) r.units = 2;
        }
        r.timesValid = true;
        r.acquisitionTime = isDateTime();
        // A full datetime longer than 13 characters is parsed whole. Otherwise the date and time
        // pairs are tried in order, and the first with an eight-character date and a time of at
        // least six characters wins.
        if ((t = tag(0x0008, 0x002A)) && std::strlen(t) > 13) {
            parseDateTime(r.acquisitionTime, t, 3);
        } else {
            static const unsigned short kPairs[3][2] = {{0x0022, 0x0032}, {0x0021, 0x0031}, {0x0020, 0x0030}};
            bool found = false;
            for (const auto& pair : kPairs) {
                std::string date;
                // The date is copied because the next tag() call overwrites the buffer it points
                // into.
                if ((t = tag(0x0008, pair[0])) && std::strlen(t) == 8) date = t;
                if (date.empty() || !(t = tag(0x0008, pair[1])) || std::strlen(t) < 6) continue;
                parseDateTime(r.acquisitionTime, date, 1);
                parseDateTime(r.acquisitionTime, t, 2);
                found = true;
                break;
            }
            if (!found) {
                // Year 1900 marks an acquisition time that could not be found.
                r.acquisitionTime.year = 1900;
                r.timesValid = false;
            }
        }
        r.injectionTime = isDateTime();
        if ((t = tag(0x0018, 0x1078)) && std::strlen(t) > 13) {
            parseDateTime(r.injectionTime, t, 3);
        } else if ((t = tag(0x0018, 0x1072))) {
            if (std::strlen(t) < 6) {
                r.timesValid = false;
            } else {
                // A time-only injection tag takes its date from the acquisition time.
                r.injectionTime = r.acquisitionTime;
                parseDateTime(r.injectionTime, t, 2);
            }
        } else {
            r.timesValid = false;
        }
    }
    if (mark) seriesMark = true;
    dcmSDK::PlainPixels where;
    // The location is kept only when the toolkit reports plain, directly readable pixels for this
    // file.
    if (reader_->plainPixels(where)) rememberPlainPixels(path, where);
    return true;
}

// Starts from the records in file order, not a volume. A raised mark or a single record returns at
// once. Otherwise every record must match the first in size, posture, modality, pixel type,
// spacing and directions, and lie on the first image's normal line; the records are then sorted by
// instance number and their steps checked.
isSeriesLayout isDcmScan::assemble(const std::vector<isScanRecord>& records, bool mark,
                                   const std::function<void(int)>& progress) {
    isSeriesLayout layout;
    const std::size_t n = records.size();
    layout.order.resize(n);
    std::iota(layout.order.begin(), layout.order.end(), std::size_t{0});
    if (mark || n <= 1) return layout;

    if (progress) progress(94);
    const isScanRecord& first = records.front();
    const engine::Vec3 firstNormal = first.normal();
    for (const isScanRecord& r : records) {
        if (r.columns != first.columns || r.rows != first.rows || r.posture != first.posture ||
            r.headFeet != first.headFeet || r.modality != first.modality || r.pixelType != first.pixelType ||
            std::fabs(r.spacingX - first.spacingX) > kSpacingTolerance ||
            std::fabs(r.spacingY - first.spacingY) > kSpacingTolerance ||
            !within(r.rowDirection(), first.rowDirection(), kDirectionTolerance) ||
            !within(r.columnDirection(), first.columnDirection(), kDirectionTolerance) ||
            !within(r.normal(), firstNormal, kDirectionTolerance) ||
            pointLineDistance(r.position(), first.position(), firstNormal) > kPositionTolerance) {
            // Even after this mismatch the records are still sorted below, so the series comes
            // back in instance order.
            mark = true;
            break;
        }
    }

    if (progress) progress(97);
    // The sort is stable, so equal instance numbers keep their natural name order.
    std::stable_sort(layout.order.begin(), layout.order.end(), [&](std::size_t a, std::size_t b) {
        return records[a].instanceNumber < records[b].instanceNumber;
    });

    // Neighbours must be evenly spaced, at least 0.01 mm apart (images sharing a position
    // make a stack, never a volume of zero thickness), and all step the same way along the
    // normal (a sequence that turns back on itself is no volume either).
    double sum = 0.0;
    float d1 = 0.0f;
    float firstStep = 0.0f;
    // Example: z positions 0, 2.5 and 5.0 pass with a sum of 5, giving spacingZ 2.5. Positions 0,
    // 2.5 and 2.5 fail on the zero step, and 0, 2.5 and 6 fail because 3.5 differs from 2.5 by
    // more than 0.01.
    for (std::size_t i = 0; i + 1 < n && !mark; ++i) {
        const engine::Vec3 a = records[layout.order[i]].position();
        const engine::Vec3 b = records[layout.order[i + 1]].position();
        const float d = (b - a).length();
        const float step = (b - a).dot(firstNormal);
        if (i == 0) {
            d1 = d;
            firstStep = step;
        }
        if (d < kPositionTolerance || std::fabs(d - d1) > kPositionTolerance || (step > 0) != (firstStep > 0))
            mark = true;
        sum += d;
    }
    if (progress) progress(99);
    if (mark) return layout;

    const engine::Vec3 firstPos = records[layout.order.front()].position();
    const engine::Vec3 lastPos = records[layout.order.back()].position();
    const engine::Vec3 along = (lastPos - firstPos).normalized();
    const engine::Vec3 lastNormal = records[layout.order.back()].normal().normalized();
    const float cosine = std::clamp(lastNormal.dot(along), -1.0f, 1.0f);
    // An angle above one radian, about 57 degrees, between the last normal and the direction of
    // travel reverses the order. Travel directly against the normal has a cosine of -1 and an
    // angle of pi, so the stack is reversed to run along the normal.
    if (std::acos(cosine) > 1.0f) std::reverse(layout.order.begin(), layout.order.end());
    layout.volume = true;
    // The slice spacing is the mean distance between neighbours; n is at least 2 here.
    layout.spacingZ = static_cast<float>(sum / static_cast<double>(n - 1));
    return layout;
}

// False only when no file yields a record; otherwise it returns whatever writing the cache
// returns. Records keep their names' order, minus the files that could not be read, before
// assemble reorders them.
bool isDcmScan::scanFiles(const std::string& folderIn, const std::vector<std::string>& names) {
    const std::string folder = withSlash(folderIn);
    const std::size_t n = names.size();
    // The headers are read on two cores where there are two: files are taken one at a time
    // from a shared counter, each into its own slot, so the records keep the names' order.
    std::vector<isScanRecord> slots(n);
    std::vector<uint8_t> found(n, 0);
    std::atomic<std::size_t> next{0};
    // Only the calling thread reports progress, from 12 up to 91, as k*80/n+12 for k from 0 to
    // n-1.
    auto readSome = [&](isDcmScan& scan, bool& mark, bool report) {
        for (std::size_t k; (k = next.fetch_add(1)) < n;) {
            if (report) scan.postProgress(static_cast<int>(k * 80 / n + 12));
            if (scan.readRecord(folder + names[k], slots[k], mark)) found[k] = 1;
        }
    };
    bool mark = false;
    // hardware_concurrency may return 0, and then one thread reads everything.
    if (n >= kParallelFrom && std::thread::hardware_concurrency() >= 2) {
        bool otherMark = false;
        // The helper has its own scan object and mark flag; the two marks are merged only after
        // join, so neither thread writes the other's flag.
        std::thread other([&] {
            isDcmScan helper;
            readSome(helper, otherMark, false);
        });
        readSome(*this, mark, true);
        other.join();
        mark = mark || otherMark;
    } else {
        readSome(*this, mark, true);
    }
    std::vector<isScanRecord> records;
    records.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (!found[k]) continue;
        slots[k].relativeName = names[k];
        slots[k].folder = folder;
        records.push_back(std::move(slots[k]));
    }
    if (records.empty()) return false;
    isSeriesLayout layout = assemble(records, mark, [this](int v) { postProgress(v); });
    std::vector<isScanRecord> ordered;
    ordered.reserve(records.size());
    // Copies the records in layout order, which is the order they are written to the cache.
    for (std::size_t i : layout.order) ordered.push_back(records[i]);
    const std::string cachePath = cachePathOf(folder);
    std::error_code ec;
    fs::create_directories(fs::path(cachePath).parent_path(), ec);
    // Only a volume carries a slice spacing; every other outcome is written as a plain series.
    if (layout.volume) return isPrebinFile::writeVolume(cachePath, ordered, layout.spacingZ);
    return isPrebinFile::writeSeries(cachePath, ordered);
}

}  // namespace isImageSDK
