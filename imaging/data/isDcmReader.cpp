#include "imaging/data/isDcmReader.h"

#include "imaging/data/isGeometry.h"
#include "imaging/data/isSliceConversion.h"
#include "imaging/data/isTypes.h"
#include "toolkit/dcmSDK.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace isImageSDK {
namespace {

constexpr int kBuf = 1024;

bool readText(dcmSDK::dcmReader& r, uint16_t g, uint16_t e, std::string& out) {
    char buf[kBuf];
    if (!r.readDicomTagString(g, e, buf, kBuf)) {
        out.clear();
        return false;
    }
    out = buf;
    return true;
}

// The first value of a numeric text; false when absent or not a finite number.
bool readReal(dcmSDK::dcmReader& r, uint16_t g, uint16_t e, double& out) {
    std::string text;
    if (!readText(r, g, e, text)) return false;
    const char* s = text.c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (end == s || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool finiteVector(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

void setPosition(const std::string& text, isSliceInfo& r) {
    static const struct {
        const char* name;
        int32_t posture, headFeet;
    } table[] = {{"HFS", kSupine, kHeadFirst},         {"HFP", kProne, kHeadFirst},
                 {"HFDR", kDecubitusRight, kHeadFirst}, {"HFDL", kDecubitusLeft, kHeadFirst},
                 {"FFS", kSupine, kFeetFirst},         {"FFP", kProne, kFeetFirst},
                 {"FFDR", kDecubitusRight, kFeetFirst}, {"FFDL", kDecubitusLeft, kFeetFirst}};
    for (const auto& p : table)
        if (text == p.name) {
            r.posture = p.posture;
            r.headFeet = p.headFeet;
            return;
        }
    r.posture = kSupine;
    r.headFeet = kHeadFeetUnknown;
    r.geometryValid = false;
}

void readPetValues(dcmSDK::dcmReader& rd, isSliceInfo& r) {
    double v = 0;
    std::string text;
    r.decayFactor = readReal(rd, 0x0054, 0x1321, v) ? static_cast<float>(v) : 0.0f;
    readText(rd, 0x0054, 0x1102, text);
    r.decayCorrection = text == "ADMIN" ? 1 : text == "START" ? 2 : text == "NONE" ? 3 : 4;
    r.totalDose = readReal(rd, 0x0018, 0x1074, v) ? static_cast<float>(v) : 0.0f;
    r.suvFactor = readReal(rd, 0x7053, 0x1000, v) ? static_cast<float>(v) : 0.0f;
    r.halfLife = readReal(rd, 0x0018, 0x1075, v) ? static_cast<float>(v) : 0.0f;
    readText(rd, 0x0054, 0x1001, text);
    r.units = text == "BQML" ? 1 : text == "CNTS" ? 2 : 3;

    r.timesValid = true;
    if (readText(rd, 0x0008, 0x002A, text) && text.size() > 13) {
        parseDateTime(r.acquisitionTime, text, 3);
    } else {
        static const uint16_t pairs[3][2] = {{0x0022, 0x0032}, {0x0021, 0x0031}, {0x0020, 0x0030}};
        bool found = false;
        for (const auto& p : pairs) {
            std::string date, time;
            if (readText(rd, 0x0008, p[0], date) && readText(rd, 0x0008, p[1], time) && date.size() == 8 &&
                time.size() >= 6) {
                parseDateTime(r.acquisitionTime, date, 1);
                parseDateTime(r.acquisitionTime, time, 2);
                found = true;
                break;
            }
        }
        if (!found) {
            r.acquisitionTime.year = 1900;
            r.timesValid = false;
        }
    }
    if (readText(rd, 0x0018, 0x1078, text) && text.size() > 13) {
        parseDateTime(r.injectionTime, text, 3);
    } else if (readText(rd, 0x0018, 0x1072, text)) {
        if (text.size() < 6) {
            r.timesValid = false;
        } else {
            r.injectionTime = r.acquisitionTime;
            parseDateTime(r.injectionTime, text, 2);
        }
    } else {
        r.timesValid = false;
    }
}

// The rescale of one image: a single loop for each source and destination type, no branch
// inside. Integer results saturate at the destination's range (a slope or intercept that
// throws values out of it must not wrap them round). The samples pass through a small
// buffer a block at a time, so the source may lie inside the destination (the reader
// decodes into the end of the slice's own buffer and converts forwards).
template <class Src, class Dst>
inline Dst rescaled(Src v, float slope, float intercept) {
    float x = static_cast<float>(v) * slope + intercept;
    if constexpr (std::is_floating_point_v<Dst>) {
        return x;
    } else {
        constexpr float lo = static_cast<float>(std::numeric_limits<Dst>::min());
        constexpr float hi = static_cast<float>(std::numeric_limits<Dst>::max());
        x = x < lo ? lo : x;
        x = x > hi ? hi : x;
        return static_cast<Dst>(static_cast<int32_t>(x));
    }
}

template <class Src, class Dst>
void rescale(const char* samples, int64_t n, uint8_t* out, float slope, float intercept) {
    constexpr int64_t kBlock = 2048;  // whole blocks have a fixed trip count the compiler vectorises
    Src block[kBlock];
    int64_t start = 0;
    for (; start + kBlock <= n; start += kBlock) {
        std::memmove(block, samples + start * static_cast<int64_t>(sizeof(Src)), sizeof block);
        Dst* __restrict d = reinterpret_cast<Dst*>(out) + start;
        const Src* __restrict s = block;
        for (int64_t i = 0; i < kBlock; ++i) d[i] = rescaled<Src, Dst>(s[i], slope, intercept);
    }
    const int64_t rest = n - start;
    std::memmove(block, samples + start * static_cast<int64_t>(sizeof(Src)), static_cast<size_t>(rest) * sizeof(Src));
    Dst* d = reinterpret_cast<Dst*>(out) + start;
    for (int64_t i = 0; i < rest; ++i) d[i] = rescaled<Src, Dst>(block[i], slope, intercept);
}

// The rescale of integer samples by a slope of one and a whole intercept: the same results
// as rescale() (every value involved is exact in a float) from integer arithmetic alone,
// several times faster. The same block scheme lets the source lie inside the destination.
#if defined(__SSE2__)
// The shift of 16-bit samples into signed 16-bit values, eight at a time: widened to 32
// bits, shifted, and packed back with signed saturation, which is the clamp itself. Each
// group is read whole before it is written, so the destination may be the source itself or
// lie before it. Returns how many samples it converted (a multiple of eight).
template <class Src>
int64_t shiftToSigned16(const Src* s, int64_t n, int16_t* d, int32_t offset) {
    const __m128i shift = _mm_set1_epi32(offset);
    const __m128i zero = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i lo, hi;
        if constexpr (std::is_signed_v<Src>) {
            lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
            hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        } else {
            lo = _mm_unpacklo_epi16(x, zero);
            hi = _mm_unpackhi_epi16(x, zero);
        }
        lo = _mm_add_epi32(lo, shift);
        hi = _mm_add_epi32(hi, shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(lo, hi));
    }
    return i;
}
#endif

template <class Src, class Dst>
void shiftSamples(const char* samples, int64_t n, uint8_t* out, int32_t offset) {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Dst, int16_t> && sizeof(Src) == 2) {
        if (reinterpret_cast<const char*>(out) <= samples || reinterpret_cast<const char*>(out) >= samples + n * 2) {
            const int64_t done = shiftToSigned16(reinterpret_cast<const Src*>(samples), n,
                                                 reinterpret_cast<int16_t*>(out), offset);
            samples += done * 2;
            out += done * 2;
            n -= done;
        }
    }
#endif
    constexpr int64_t kBlock = 2048;
    constexpr int32_t lo = std::numeric_limits<Dst>::min();
    constexpr int32_t hi = std::numeric_limits<Dst>::max();
    Src block[kBlock];
    for (int64_t start = 0; start < n; start += kBlock) {
        const int64_t count = std::min(kBlock, n - start);
        std::memmove(block, samples + start * static_cast<int64_t>(sizeof(Src)), static_cast<size_t>(count) * sizeof(Src));
        Dst* __restrict d = reinterpret_cast<Dst*>(out) + start;
        const Src* __restrict s = block;
        if (count == kBlock) {
            for (int64_t i = 0; i < kBlock; ++i) {
                const int32_t v = static_cast<int32_t>(s[i]) + offset;
                d[i] = static_cast<Dst>(v < lo ? lo : (v > hi ? hi : v));
            }
        } else {
            for (int64_t i = 0; i < count; ++i) {
                const int32_t v = static_cast<int32_t>(s[i]) + offset;
                d[i] = static_cast<Dst>(v < lo ? lo : (v > hi ? hi : v));
            }
        }
    }
}

// True when a 16-bit rescale is a whole shift: slope one, an intercept without fraction
// small enough that every sum stays exact.
bool wholeShift(float slope, float intercept, int32_t& offset) {
    if (slope != 1.0f || std::trunc(intercept) != intercept || std::fabs(intercept) > float(1 << 20)) return false;
    offset = static_cast<int32_t>(intercept);
    return true;
}

template <class Src, class Dst>
void rescale16(const char* samples, int64_t n, uint8_t* out, float slope, float intercept) {
    int32_t offset = 0;
    if (wholeShift(slope, intercept, offset))
        shiftSamples<Src, Dst>(samples, n, out, offset);
    else
        rescale<Src, Dst>(samples, n, out, slope, intercept);
}

// Copies bytes that may overlap (the source may be the destination itself).
void copySamples(uint8_t* dst, const char* src, size_t bytes) {
    if (reinterpret_cast<const char*>(dst) != src) std::memmove(dst, src, bytes);
}

}  // namespace

isDcmReader* isDcmReader::create() {
    auto* r = new isDcmReader();
    if (!r->init()) {
        r->release();
        return nullptr;
    }
    return r;
}

bool isDcmReader::init() {
    if (!isImageFilter::init()) return false;
    fileName.clear();
    return true;
}

void isDcmReader::setFileName(const std::string& path) {
    fileName = path;
    modified = true;
    contentModified = true;
}

bool readSliceTags(dcmSDK::dcmReader& rd, isSliceInfo& r, int& bitsAllocated) {
    std::string text;
    double v = 0;
    if (readText(rd, 0x0008, 0x0060, text)) r.modality = modalityFromText(text);
    const bool ctPtMr = r.modality == kModalityCT || r.modality == kModalityPT || r.modality == kModalityMR;

    if (readText(rd, 0x0018, 0x5100, text)) {
        setPosition(text, r);
    } else if (ctPtMr) {
        r.posture = kSupine;
        r.headFeet = kHeadFeetUnknown;
    } else {
        r.geometryValid = false;
    }

    engine::Vec3 position{0, 0, 0};
    std::vector<double> values;
    if (readText(rd, 0x0020, 0x0032, text) && (values = parseValues(text, 3)).size() == 3 && finiteVector(values))
        position = {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2])};
    else
        r.geometryValid = false;

    engine::Vec3 rowDir{1, 0, 0}, colDir{0, 1, 0};
    if (readText(rd, 0x0020, 0x0037, text) && (values = parseValues(text, 6)).size() == 6 && finiteVector(values)) {
        rowDir = {static_cast<float>(values[0]), static_cast<float>(values[1]), static_cast<float>(values[2])};
        colDir = {static_cast<float>(values[3]), static_cast<float>(values[4]), static_cast<float>(values[5])};
    } else {
        r.geometryValid = false;
    }

    uint16_t columns = 0, rows = 0;
    if (!rd.readDicomTagUint16(0x0028, 0x0011, columns) || !rd.readDicomTagUint16(0x0028, 0x0010, rows)) return false;
    r.columns = columns;
    r.rows = rows;

    r.frames = 1;
    if (readText(rd, 0x0028, 0x0008, text)) {
        long n = std::strtol(text.c_str(), nullptr, 10);
        r.frames = static_cast<int16_t>(n < 1 ? 1 : (n > 32767 ? 32767 : n));
    }

    r.spacingX = r.spacingY = 1.0f;
    if (readText(rd, 0x0028, 0x0030, text)) {
        values = parseValues(text, 2);
        if (values.size() == 2) {
            // A spacing of zero, below zero or not finite is no spacing at all.
            if (std::isfinite(values[0]) && std::isfinite(values[1]) && values[0] > 0 && values[1] > 0) {
                r.spacingY = static_cast<float>(values[0]);
                r.spacingX = static_cast<float>(values[1]);
            } else {
                r.spacingKnown = false;
            }
        }
    } else {
        r.spacingKnown = false;
    }

    r.matrix = sliceMatrix(r.posture, r.headFeet, rowDir, colDir, position);

    if (readText(rd, 0x0010, 0x0040, text)) r.patientSex = text == "M" ? 1 : text == "F" ? 2 : 3;
    if (readReal(rd, 0x0010, 0x1030, v)) r.patientWeight = static_cast<float>(v);
    if (readReal(rd, 0x0010, 0x1020, v)) r.patientSize = static_cast<float>(v);
    if (r.modality == kModalityCT && readText(rd, 0x0018, 0x0022, text)) r.scanOptions = text.substr(0, 9);
    uint16_t u = 0;
    if (r.modality == kModalityPT && rd.readDicomTagUint16(0x0018, 0x1060, u)) r.triggerTime = static_cast<int16_t>(u);

    bitsAllocated = rd.readDicomTagUint16(0x0028, 0x0100, u) ? u : 8;
    r.rescaleIntercept = readReal(rd, 0x0028, 0x1052, v) ? static_cast<float>(v) : 0.0f;
    // A slope of zero would flatten every sample to the intercept; files that carry one
    // mean "no rescale".
    r.rescaleSlope = readReal(rd, 0x0028, 0x1053, v) && v != 0.0 ? static_cast<float>(v) : 1.0f;

    int representation = rd.readDicomTagUint16(0x0028, 0x0103, u) ? (u > 1 ? 1 : u) : 0;
    r.signMode = representation;
    if (readText(rd, 0x0028, 0x0004, text) && text == "MONOCHROME1") r.signMode = representation + 2;

    const bool pt = r.modality == kModalityPT;
    r.windowCenter = readReal(rd, 0x0028, 0x1050, v) ? static_cast<float>(v) : (pt ? 10000.0f : 128.0f);
    // A width below one cannot be windowed; such a file gets the default width.
    r.windowWidth = readReal(rd, 0x0028, 0x1051, v) && v >= 1.0 ? static_cast<float>(v) : (pt ? 20000.0f : 255.0f);

    if (pt) readPetValues(rd, r);
    return true;
}

int32_t choosePixelType(int bitsAllocated, int kind, const isSliceInfo& r) {
    // The toolkit delivers every colour image as 8-bit triplets, whatever its stored depth.
    if (kind == dcmSDK::PIXEL_RGB) return kPixelRGB;
    // One-bit images (segmentations) come unpacked to a byte a sample, 0 or 1.
    if (bitsAllocated == 8 || bitsAllocated == 1) return kind == dcmSDK::PIXEL_8BIT ? kPixelU8 : -1;
    if (bitsAllocated == 24) return kPixelRGB;
    if (bitsAllocated == 16 && kind == dcmSDK::PIXEL_16BIT) {
        const float slope = r.rescaleSlope, intercept = r.rescaleIntercept;
        if (r.modality == kModalityPT || slope != std::trunc(slope) || intercept != std::trunc(intercept) || slope > 1.0f)
            return kPixelF32;
        if (r.signMode == 1 || r.signMode == 3 || intercept < 0.0f || slope < 0.0f) return kPixelS16;
        return kPixelU16;
    }
    // 32-bit values (doses, counts) do not fit any 16-bit type: they are kept as floats.
    if (bitsAllocated == 32 && kind == dcmSDK::PIXEL_32BIT) return kPixelF32;
    return -1;
}

void convertSamples(const char* samples, int64_t n, int kind, isSliceInfo& s) {
    const bool signedSamples = s.signMode == 1 || s.signMode == 3;
    // A record read back from a damaged cache may carry any bits: a slope or intercept that
    // is not a number is no rescale.
    const float slope = std::isfinite(s.rescaleSlope) ? s.rescaleSlope : 1.0f;
    const float intercept = std::isfinite(s.rescaleIntercept) ? s.rescaleIntercept : 0.0f;
    const bool wide = kind == dcmSDK::PIXEL_32BIT;
    switch (s.pixelType) {
        case kPixelU8:
            copySamples(s.pixels, samples, static_cast<size_t>(n));
            break;
        case kPixelRGB:
            copySamples(s.pixels, samples, static_cast<size_t>(n) * 3);
            break;
        case kPixelS16:
        case kPixelU16:
            if (std::trunc(slope) == 1.0f && std::trunc(intercept) == 0.0f) {
                copySamples(s.pixels, samples, static_cast<size_t>(n) * 2);
            } else if (s.pixelType == kPixelS16) {
                if (signedSamples)
                    rescale16<int16_t, int16_t>(samples, n, s.pixels, slope, intercept);
                else
                    rescale16<uint16_t, int16_t>(samples, n, s.pixels, slope, intercept);
            } else {
                if (signedSamples)
                    rescale16<int16_t, uint16_t>(samples, n, s.pixels, slope, intercept);
                else
                    rescale16<uint16_t, uint16_t>(samples, n, s.pixels, slope, intercept);
            }
            break;
        case kPixelF32:
            if (wide && signedSamples)
                rescale<int32_t, float>(samples, n, s.pixels, slope, intercept);
            else if (wide)
                rescale<uint32_t, float>(samples, n, s.pixels, slope, intercept);
            else if (signedSamples)
                rescale<int16_t, float>(samples, n, s.pixels, slope, intercept);
            else
                rescale<uint16_t, float>(samples, n, s.pixels, slope, intercept);
            break;
        default:
            break;
    }
}

void isDcmReader::executeStructure() {
    isImageData* out = outputImage;
    if (!out) return;
    out->clearSlices();
    out->resetGeometry();

    dcmSDK::dcmReader reader;
    reader.setLanguage(dcmSDK::LANGUAGE_ENGLISH);
    if (!reader.setFile(fileName.c_str())) return;

    isSliceInfo record;
    record.filePath = fileName;
    int bitsAllocated = 8;
    if (!readSliceTags(reader, record, bitsAllocated)) return;

    // The pixel kind comes from the header; the pixels are then decoded straight into the
    // end of the slice's buffer and converted forwards in place, so that reading adds no
    // buffer and no copy of its own to the toolkit's decoding.
    dcmSDK::PixelType kind = dcmSDK::PIXEL_8BIT;
    if (!reader.readDicomPixelType(kind)) return;
    const int64_t expected = static_cast<int64_t>(record.columns) * record.rows * record.frames;
    const int32_t type = choosePixelType(bitsAllocated, kind, record);
    if (type < 0 || expected <= 0) return;
    record.pixelType = type;
    if (!out->addSliceCopy(record)) return;
    isSliceInfo* slice = out->sliceAt(0);
    const uint64_t sampleBytes = static_cast<uint64_t>(toolkitSampleBytes(kind));
    const uint64_t decodedBytes = static_cast<uint64_t>(expected) * sampleBytes;
    int count = 0;
    dcmSDK::PixelType decodedKind = kind;
    if (!slice || !slice->pixels || decodedBytes > slice->pixelBytes() ||
        !reader.readDicomPixels(slice->pixels + (slice->pixelBytes() - decodedBytes), decodedBytes, decodedKind, count) ||
        decodedKind != kind || count != expected) {
        out->clearSlices();
        out->resetGeometry();
        return;
    }
    convertSamples(reinterpret_cast<const char*>(slice->pixels + (slice->pixelBytes() - decodedBytes)), expected, kind,
                   *slice);
    slice->loaded = true;
}

}  // namespace isImageSDK
