#include "toolkit/DicomFile.h"

#include "toolkit/Context.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvrat.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace dcmSDK {

bool DicomFile::load(const char* path) {
    path_ = path ? path : "";
    utf8Done_ = false;
    detail::ensureInitialised();
    struct stat st;
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        detail::logf("dcmSDK: no such file: %s", path_.c_str());
        return false;
    }
    format_.clear();
    OFCondition cond = format_.loadFile(path_.c_str(), EXS_Unknown, EGL_noChange, kLazyLength);
    if (cond.bad()) {
        detail::logf("dcmSDK: cannot read %s: %s", path_.c_str(), cond.text());
        format_.clear();
        return false;
    }
    // DCMTK accepts any byte stream as a (meta-less) implicit dataset; a file that yielded no
    // element with a known tag is not DICOM.
    DcmDataset* ds = format_.getDataset();
    if (!ds || ds->card() == 0) {
        detail::logf("dcmSDK: not a DICOM file: %s", path_.c_str());
        format_.clear();
        return false;
    }
    bool known = false;
    for (DcmObject* obj = ds->nextInContainer(nullptr); obj && !known; obj = ds->nextInContainer(obj)) {
        const DcmTag& tag = obj->getTag();
        if (tag.getGroup() >= 0x0008 && tag.getGroup() < 0x7FE1 && tag.getEVR() != EVR_UNKNOWN && tag.getEVR() != EVR_UN)
            known = true;
    }
    if (!known) {
        detail::logf("dcmSDK: not a DICOM file: %s", path_.c_str());
        format_.clear();
        return false;
    }
    return true;
}

DcmElement* DicomFile::findElement(std::uint16_t group, std::uint16_t element) {
    DcmItem* item = group == 0x0002 ? static_cast<DcmItem*>(format_.getMetaInfo())
                                    : static_cast<DcmItem*>(format_.getDataset());
    if (!item) return nullptr;
    DcmElement* e = nullptr;
    if (item->findAndGetElement(DcmTagKey(group, element), e, OFFalse).good()) return e;
    // Attributes such as the radiopharmaceutical's dose and times live in sequence items;
    // image attributes (group 0028, pixel data) are only taken from the top level so that
    // an icon image is never mistaken for the image itself.
    if (group == 0x0002 || group == 0x0028 || group == 0x7FE0) return nullptr;
    if (item->findAndGetElement(DcmTagKey(group, element), e, OFTrue).good()) return e;
    return nullptr;
}

void DicomFile::ensureUtf8() {
    if (utf8Done_) return;
    utf8Done_ = true;
    DcmDataset* ds = format_.getDataset();
    if (!ds) return;
    OFString charset;
    if (ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).bad()) return;
    if (charset.empty() || charset == "ISO_IR 192" || charset == "ISO_IR 6") return;
    OFCondition cond = ds->convertToUTF8();
    if (cond.bad()) detail::logf("dcmSDK: cannot convert texts of %s from %s: %s", path_.c_str(), charset.c_str(), cond.text());
}

bool DicomFile::getString(std::uint16_t group, std::uint16_t element, std::string& out) {
    out.clear();
    if (group != 0x0002) ensureUtf8();
    DcmElement* e = findElement(group, element);
    if (!e) return false;
    if (e->ident() == EVR_SQ || e->getTag() == DCM_PixelData) return false;
    OFString value;
    if (e->getOFStringArray(value).bad()) return false;
    out.assign(value.c_str(), value.length());
    makeValidUtf8(out);
    return true;
}

void makeValidUtf8(std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    bool clean = true;
    for (; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            clean = false;
            break;
        }
    if (clean) return;
    std::string out = text.substr(0, i);
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    text.swap(out);
}

bool DicomFile::getUint16(std::uint16_t group, std::uint16_t element, std::uint16_t& out) {
    DcmElement* e = findElement(group, element);
    if (!e || e->getVM() == 0) return false;
    Uint16 v = 0;
    if (e->getUint16(v).good()) {
        out = v;
        return true;
    }
    Sint16 s = 0;
    if (e->getSint16(s).good()) {
        out = static_cast<std::uint16_t>(s);
        return true;
    }
    // Numbers stored as text (IS) are accepted when they fit.
    OFString text;
    if (e->getOFString(text, 0).bad()) return false;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || n < 0 || n > 0xFFFF) return false;
    out = static_cast<std::uint16_t>(n);
    return true;
}

std::string elementValueText(DcmElement* e, size_t maxLength) {
    if (!e) return {};
    const DcmEVR vr = e->ident();
    const Uint32 length = e->getLength();
    if (e->getTag() == DCM_PixelData || vr == EVR_OB || vr == EVR_OW || vr == EVR_OF || vr == EVR_OD ||
        vr == EVR_OL || vr == EVR_OV || vr == EVR_UN || vr == EVR_pixelSQ || vr == EVR_pixelItem) {
        if (e->getTag() == DCM_PixelData || length > 64) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "(%u bytes of binary data)", static_cast<unsigned>(length));
            return buf;
        }
    }
    OFString value;
    if (e->getOFStringArray(value).bad()) return {};
    std::string out(value.c_str(), value.length());
    makeValidUtf8(out);
    if (out.size() > maxLength) {
        size_t cut = maxLength;
        // Do not split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        out += "...";
    }
    return out;
}

}  // namespace dcmSDK
