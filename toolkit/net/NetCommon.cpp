/*
 * Shared plumbing for the toolkit's network classes. It covers one-time process set-up for DCMTK
 * networking and two fixed transfer-syntax lists that hold the same thirteen syntaxes in opposite
 * preference. It also validates UIDs, AE titles and ports, extracts and escapes texts, lists
 * files, and applies common settings to a DcmSCU client. The lists are function-local statics,
 * built on first use and shared for the life of the process.
 */
#include "toolkit/net/NetCommon.h"

#include "toolkit/Context.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scu.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace dcmSDK {

bool postNetMessage(unsigned code, const char* text) {
    // Forwards network events to the toolkit's message path from outside the net namespace.
    return detail::postMessage(code, text);
}

namespace net {

void ensureNetInitialised() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the set-up has run once.
    std::call_once(once, [] {
        detail::ensureInitialised();
        // DCMTK reads this for every association it opens or accepts: without it loopback
        // transfers stall on delayed acknowledgements.
        ::setenv("TCP_NODELAY", "1", 0);
        // Peer addresses are not resolved back to host names.
        dcmDisableGethostbyaddr.set(OFTrue);
    });
}

const std::vector<std::string>& acceptedTransferSyntaxes() {
    // The order is the order of preference: explicit little endian first, compressed syntaxes
    // after the uncompressed ones.
    static const std::vector<std::string> list = {
        UID_LittleEndianExplicitTransferSyntax,
        UID_LittleEndianImplicitTransferSyntax,
        UID_BigEndianExplicitTransferSyntax,
        UID_DeflatedExplicitVRLittleEndianTransferSyntax,
        UID_JPEGProcess14SV1TransferSyntax,
        UID_JPEGProcess14TransferSyntax,
        UID_JPEGProcess1TransferSyntax,
        UID_JPEGProcess2_4TransferSyntax,
        UID_JPEGLSLosslessTransferSyntax,
        UID_JPEGLSLossyTransferSyntax,
        UID_JPEG2000LosslessOnlyTransferSyntax,
        UID_JPEG2000TransferSyntax,
        UID_RLELosslessTransferSyntax,
    };
    return list;
}

const std::vector<std::string>& preferredReceiveSyntaxes() {
    // Lossless compressed syntaxes come first, then lossy ones, then uncompressed, with implicit
    // little endian last.
    static const std::vector<std::string> list = {
        UID_JPEG2000LosslessOnlyTransferSyntax,
        UID_JPEGLSLosslessTransferSyntax,
        UID_JPEGProcess14SV1TransferSyntax,
        UID_JPEGProcess14TransferSyntax,
        UID_RLELosslessTransferSyntax,
        UID_JPEG2000TransferSyntax,
        UID_JPEGLSLossyTransferSyntax,
        UID_JPEGProcess1TransferSyntax,
        UID_JPEGProcess2_4TransferSyntax,
        UID_DeflatedExplicitVRLittleEndianTransferSyntax,
        UID_LittleEndianExplicitTransferSyntax,
        UID_BigEndianExplicitTransferSyntax,
        UID_LittleEndianImplicitTransferSyntax,
    };
    return list;
}

bool isValidUID(const std::string& uid) {
    if (uid.empty() || uid.size() > 64) return false;
    size_t start = 0;
    while (true) {
        size_t dot = uid.find('.', start);
        size_t end = dot == std::string::npos ? uid.size() : dot;
        // An empty component fails, which also rejects "1..2", a leading dot and a trailing dot:
        // with "1." the last component starts and ends at the size.
        if (end == start) return false;
        for (size_t i = start; i < end; ++i)
            if (uid[i] < '0' || uid[i] > '9') return false;
        // Leading zeros are refused only in components longer than one digit: "1.0.5" passes,
        // "1.02" fails.
        if (end - start > 1 && uid[start] == '0') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

std::string trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

bool isValidAETitle(const std::string& title) {
    // Only the trimmed text is checked, so surrounding blanks do not count toward the 16
    // characters.
    std::string t = trimmed(title);
    if (t.empty() || t.size() > 16) return false;
    for (char c : t)
        if (c < 0x20 || c > 0x7e || c == '\\') return false;
    return true;
}

bool parsePort(const std::string& text, std::uint16_t& port) {
    std::string t = trimmed(text);
    // At most five digits means v stays at or below 99999, so the loop cannot overflow. "080"
    // gives 80, while "+80", "0" and "65536" are refused.
    if (t.empty() || t.size() > 5) return false;
    unsigned long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

std::string datasetText(DcmDataset* dataset, std::uint16_t group, std::uint16_t element) {
    if (!dataset) return "";
    OFString value;
    // Absent elements and failed lookups both give "".
    if (dataset->findAndGetOFStringArray(DcmTagKey(group, element), value).bad()) return "";
    return trimmed(std::string(value.c_str()));
}

std::string jsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> listFiles(const std::string& path) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    std::error_code ec;
    fs::path p(path);
    if (fs::is_regular_file(p, ec)) {
        out.push_back(path);
        return out;
    }
    if (!fs::is_directory(p, ec)) return out;
    // An iteration error ends the walk silently, keeping the files collected so far.
    for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Names starting with '.' are skipped, and hidden folders are not entered at all.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) out.push_back(it->path().string());
    }
    // Sorted by full path text, so the order does not depend on the directory's own order.
    std::sort(out.begin(), out.end());
    return out;
}

bool makeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Success is judged by the result: an existing folder counts, while a file already at that
    // path gives false.
    return std::filesystem::is_directory(path, ec);
}

std::string conditionText(const OFCondition& cond) {
    // A condition without text yields "unknown error".
    return cond.text() ? cond.text() : "unknown error";
}

void configureScu(DcmSCU& scu, const dcmClientOptions& options, const std::string& host, std::uint16_t port,
                  const std::string& callingTitle, const std::string& calledTitle) {
    std::string calling = trimmed(callingTitle);
    if (calling.empty()) calling = options.callingTitle;
    std::string called = trimmed(calledTitle);
    if (called.empty()) called = "ANY-SCP";
    scu.setAETitle(calling.c_str());
    scu.setPeerHostName(host.c_str());
    scu.setPeerPort(port);
    scu.setPeerAETitle(called.c_str());
    scu.setMaxReceivePDULength(ASC_MAXIMUMPDUSIZE);
    scu.setConnectionTimeout(options.connectTimeout);
    // The connect and DIMSE time-outs are raised to at least 1 for ACSE and DIMSE; the connection
    // time-out is passed as given.
    scu.setACSETimeout(static_cast<Uint32>(std::max(1, options.connectTimeout)));
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(static_cast<Uint32>(std::max(1, options.dimseTimeout)));
}

}  // namespace net
}  // namespace dcmSDK
