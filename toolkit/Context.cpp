#include "toolkit/Context.h"

#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/oflog/oflog.h>

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace dcmSDK {
namespace {

struct Callbacks {
    std::mutex mutex;
    LogCallback log;
    MsgCallback msg;
    Gb2Utf8Callback gb2utf8;
    ReadFileCallback readFile;
    SavePngCallback savePng;
};

Callbacks& callbacks() {
    static Callbacks c;
    return c;
}

std::once_flag initOnce;
bool initialised = false;
bool codecsRegistered = false;

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The dictionary is found beside the DCMTK installation; DCMDICTPATH (read by DCMTK) wins
// when it is set. When neither gives a dictionary we try the usual places ourselves.
bool loadDictionary() {
    if (dcmDataDict.isDictionaryLoaded()) return true;
    const char* candidates[] = {
        "/usr/share/libdcmtk17/dicom.dic",
        "/usr/share/dcmtk/dicom.dic",
        "/usr/local/share/dcmtk/dicom.dic",
    };
    DcmDataDictionary& dict = dcmDataDict.wrlock();
    bool loaded = false;
    for (const char* c : candidates) {
        if (fileExists(c) && dict.loadDictionary(c)) {
            loaded = true;
            std::string priv = std::string(c).substr(0, std::strlen(c) - 9) + "private.dic";
            if (fileExists(priv)) dict.loadDictionary(priv.c_str());
            break;
        }
    }
    dcmDataDict.wrunlock();
    return loaded || dcmDataDict.isDictionaryLoaded();
}

}  // namespace

namespace detail {

bool ensureInitialised() {
    std::call_once(initOnce, [] {
        // DCMTK's own logger would print parser warnings on stderr; failures reach the
        // caller through our return values and our log instead.
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        // Some writers switch to implicit VR inside a dataset declared explicit; read such
        // elements as implicit instead of giving up on the file.
        dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);
        // Elements written as UN whose tag the dictionary knows are read with their real VR
        // (texts, numbers, sequences), as every other reader shows them.
        dcmEnableUnknownVRConversion.set(OFTrue);
        initialised = loadDictionary();
        if (!initialised) logf("dcmSDK: no DICOM data dictionary found (set DCMDICTPATH)");
        // The Photometric Interpretation decides whether a JPEG stream is YCbCr: streams of
        // RGB files without markers are RGB, as the standard says.
        DJDecoderRegistration::registerCodecs(EDC_photometricInterpretation);
        DJEncoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DJLSEncoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        DcmRLEEncoderRegistration::registerCodecs();
        codecsRegistered = true;
    });
    return initialised;
}

void logf(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    LogCallback fn;
    {
        std::lock_guard<std::mutex> lock(callbacks().mutex);
        fn = callbacks().log;
    }
    // Without a registered handler the toolkit stays silent: callers get their answer
    // from return values, and the application registers its log at start-up.
    if (fn) fn(buf);
}

bool postMessage(unsigned code, const char* text) {
    MsgCallback fn;
    {
        std::lock_guard<std::mutex> lock(callbacks().mutex);
        fn = callbacks().msg;
    }
    if (!fn) return false;
    fn(code, text);
    return true;
}

bool savePng(int width, int height, const unsigned char* rgb, const char* path) {
    SavePngCallback fn;
    {
        std::lock_guard<std::mutex> lock(callbacks().mutex);
        fn = callbacks().savePng;
    }
    if (fn) return fn(width, height, rgb, path);
    return writePngFile(width, height, rgb, path);
}

}  // namespace detail

void setLogCallback(LogCallback fn) {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().log = std::move(fn);
}

void setMsgCallback(MsgCallback fn) {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().msg = std::move(fn);
}

void setgb2utf8Callback(Gb2Utf8Callback fn) {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().gb2utf8 = std::move(fn);
}

void setReadFileCallback(ReadFileCallback fn) {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().readFile = std::move(fn);
}

void setSavePngCallback(SavePngCallback fn) {
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().savePng = std::move(fn);
}

void convertAnsiToUtf8(const char* src, char* dst, int size) {
    if (!dst || size <= 0) return;
    Gb2Utf8Callback fn;
    {
        std::lock_guard<std::mutex> lock(callbacks().mutex);
        fn = callbacks().gb2utf8;
    }
    if (fn) {
        fn(src ? src : "", dst, size);
        dst[size - 1] = '\0';
        return;
    }
    std::memset(dst, 0, static_cast<size_t>(size));
    if (!src) return;
    size_t n = strnlen(src, static_cast<size_t>(size - 1));
    std::memcpy(dst, src, n);
}

void dcmsdk_destroy() {
    if (codecsRegistered) {
        DJDecoderRegistration::cleanup();
        DJEncoderRegistration::cleanup();
        DJLSDecoderRegistration::cleanup();
        DJLSEncoderRegistration::cleanup();
        DcmRLEDecoderRegistration::cleanup();
        DcmRLEEncoderRegistration::cleanup();
        codecsRegistered = false;
    }
    std::lock_guard<std::mutex> lock(callbacks().mutex);
    callbacks().log = nullptr;
    callbacks().msg = nullptr;
    callbacks().gb2utf8 = nullptr;
    callbacks().readFile = nullptr;
    callbacks().savePng = nullptr;
}

}  // namespace dcmSDK
