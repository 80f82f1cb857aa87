#include "archive/dcmImporter.h"

#include "archive/ArchiveFiles.h"
#include "archive/ArchivePaths.h"
#include "framework/NSText.h"
#include "toolkit/DicomFolder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void put(char* field, size_t size, const std::string& value) {
    std::memset(field, 0, size);
    // Cut at a character boundary so a long UTF-8 text stays valid.
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    while (n > 0 && n < value.size() && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, value.data(), n);
}

#define PUT(rec, name, value) put((rec).name, sizeof((rec).name), (value))

std::string field(const char* text, size_t size) {
    size_t n = 0;
    while (n < size && text[n]) ++n;
    return std::string(text, n);
}

// Trailing spaces and NULs are padding in DICOM texts.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

std::string hex64(uint64_t v) { return NSUI::formatText("%016llx", static_cast<unsigned long long>(v)); }

bool hashFile(const std::string& path, uint64_t& hash) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    uint64_t h = 0xcbf29ce484222325ull;
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            h ^= static_cast<unsigned char>(buf[i]);
            h *= 0x100000001b3ull;
        }
    }
    if (in.bad()) return false;
    hash = h;
    return true;
}

}  // namespace

void dcmImporter::setRoot(const std::string& root) {
    std::string r = root;
    if (!r.empty() && r.back() != '/') r += '/';
    if (r != root_) lastFolder_.clear();
    root_ = r;
}

const char* dcmImporter::describe(ImportStatus status) {
    switch (status) {
        case ImportStatus::Imported: return "imported";
        case ImportStatus::Duplicate: return "duplicate (already in the archive)";
        case ImportStatus::NotDicom: return "not a DICOM file";
        case ImportStatus::Unreadable: return "unreadable";
        case ImportStatus::Empty: return "empty file";
        case ImportStatus::WriteFailed: return "could not be written to the archive";
    }
    return "";
}

namespace {

ImportOutcome failed(ImportStatus status) {
    ImportOutcome out;
    out.status = status;
    out.reason = dcmImporter::describe(status);
    return out;
}

}  // namespace

ImportOutcome dcmImporter::importFile(const std::string& path) { return placeFile(path, readFile(path)); }

ImportOutcome dcmImporter::readFile(const std::string& path) {
    auto fail = [](ImportStatus s) { return failed(s); };
    tagReader_.setLanguage(static_cast<dcmSDK::LanguageType>(language_));
    if (!tagReader_.setHeader(path.c_str())) {
        // Only a file that did not parse is looked at again, to say why: the toolkit's first
        // checks (special files, emptiness, first bytes, nesting) give the reason.
        std::string why;
        if (dcmSDK::checkDicomFile(path.c_str(), why)) return fail(ImportStatus::NotDicom);
        ImportOutcome out = fail(why == "empty file"         ? ImportStatus::Empty
                                 : why == "not a DICOM file" ? ImportStatus::NotDicom
                                                             : ImportStatus::Unreadable);
        out.reason = why;
        return out;
    }

    auto tag = [&](unsigned short g, unsigned short e) { return trimmed(tagReader_.getTag(g, e)); };
    auto orDefault = [](std::string v, const char* d) { return v.empty() ? std::string(d) : v; };
    // Cut as the record's fields cut (at a character boundary), so that the folder chosen
    // from a text and the row made from it always agree.
    auto cut = [](std::string v, size_t n) {
        if (v.size() <= n) return v;
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
        return v.substr(0, n);
    };

    std::string studyUID = orDefault(cut(tag(0x0020, 0x000D), 255), "unknownStudy");
    std::string seriesUID = orDefault(cut(tag(0x0020, 0x000E), 255), "unknownSeries");
    std::string patientName = orDefault(cut(tag(0x0010, 0x0010), 255), "ANONYMOUS");
    std::string patientID = orDefault(cut(tag(0x0010, 0x0020), 255), "EmptyID");
    std::string sopUID = tag(0x0008, 0x0018);
    std::string sex = tag(0x0010, 0x0040);
    if (sex.empty() || (sex[0] != 'F' && sex[0] != 'M')) {
        sex = "U";
    } else {
        sex = sex.substr(0, 1);
    }

    std::string fileName;
    if (sopUID.empty()) {
        // No identity of its own: its content names it, so it is filed once and indexed once.
        uint64_t h = 0;
        if (!hashFile(path, h)) return fail(ImportStatus::Unreadable);
        sopUID = "unknownImageUID." + hex64(h);
        fileName = sopUID;
    } else if (archivePaths::isValidUID(sopUID)) {
        fileName = sopUID;
    } else {
        fileName = "image." + hex64(NSUI::fnv1a64(sopUID));
    }

    std::string folder = dcmSDK::getDicomFolder(patientName, patientID, studyUID, seriesUID);

    auto record = std::make_unique<dcmSDK::DCM_MESSAGE>();
    std::memset(record.get(), 0, sizeof(dcmSDK::DCM_MESSAGE));
    dcmSDK::DCM_MESSAGE& r = *record;
    PUT(r, modality, tag(0x0008, 0x0060));
    PUT(r, studyUID, studyUID);
    PUT(r, studyID, tag(0x0020, 0x0010));
    PUT(r, studyDate, tag(0x0008, 0x0020));
    PUT(r, studyTime, tag(0x0008, 0x0030).substr(0, 6));
    PUT(r, seriesUID, seriesUID);
    PUT(r, seriesDate, tag(0x0008, 0x0021));
    PUT(r, seriesTime, tag(0x0008, 0x0031).substr(0, 6));
    PUT(r, studyDescription, tag(0x0008, 0x1030));
    PUT(r, seriesDescription, tag(0x0008, 0x103E));
    PUT(r, sopInstanceUID, sopUID);
    PUT(r, patientName, patientName);
    PUT(r, patientID, patientID);
    PUT(r, birthDate, tag(0x0010, 0x0030));
    PUT(r, sex, sex);
    PUT(r, instanceNumber, orDefault(tag(0x0020, 0x0013), "0"));
    PUT(r, fileName, fileName);
    PUT(r, folder, folder);

    ImportOutcome out;
    out.status = ImportStatus::Imported;
    out.record = std::move(record);
    return out;
}

ImportOutcome dcmImporter::placeFile(const std::string& path, ImportOutcome read) {
    if (read.status != ImportStatus::Imported || !read.record) return read;
    auto fail = [](ImportStatus s) { return failed(s); };
    const dcmSDK::DCM_MESSAGE& r = *read.record;
    if (duplicateCheck_ && duplicateCheck_(r)) return fail(ImportStatus::Duplicate);
    const std::string folder = field(r.folder, sizeof r.folder);
    const std::string fileName = field(r.fileName, sizeof r.fileName);

    // The file name is digits and dots or a fixed prefix with hex digits: never a separator
    // or "..", so only the folder needs resolving, once per series folder.
    const std::string* destFolder = seriesFolder(folder, false);
    if (!destFolder) return fail(ImportStatus::WriteFailed);
    if (!archiveFiles::copyFile(path, *destFolder + fileName)) {
        // The folder may have been removed since it was made (a deleted series): once more.
        destFolder = seriesFolder(folder, true);
        if (!destFolder || !archiveFiles::copyFile(path, *destFolder + fileName)) return fail(ImportStatus::WriteFailed);
    }
    return read;
}

const std::string* dcmImporter::seriesFolder(const std::string& folder, bool again) {
    if (!again && !lastFolder_.empty() && folder == lastFolder_) return &lastDestFolder_;
    lastFolder_.clear();
    std::string dest;
    if (!archivePaths::resolveInside(root_, folder, dest)) return nullptr;
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return nullptr;
    // Resolved again now that it exists: a link planted on the way would show here.
    if (!archivePaths::resolveInside(root_, folder, dest)) return nullptr;
    if (dest.back() != '/') dest += '/';
    lastFolder_ = folder;
    lastDestFolder_ = dest;
    return &lastDestFolder_;
}
