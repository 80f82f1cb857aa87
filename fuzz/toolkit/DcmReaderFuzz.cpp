// libFuzzer target: file bytes in, the slice reader's image record out. Each input is
// written to an in-memory file and read through isDcmReader and the tag list. The checks
// made before any parse (first bytes, nesting) see the same bytes: deep nesting they miss
// shows up here as a stack overflow in the toolkit's recursive reader.
#include "imaging/data/isDcmReader.h"
#include "toolkit/dcmSDK.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz.dcm", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    isImageSDK::isDcmReader* reader = isImageSDK::isDcmReader::create();
    reader->setFileName(path);
    if (isImageSDK::isSliceInfo* s = reader->getOutputImage()->getSlice(0)) {
        // Touch every byte of the output so that a short buffer shows up under ASan.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < s->pixelBytes(); ++i) sum = static_cast<uint8_t>(sum + s->pixels[i]);
        (void)sum;
    }
    reader->release();

    dcmSDK::dcmReadTag tags;
    if (tags.setFile(path)) {
        int count = 0;
        tags.getTagList(count);
    }
    if (tags.setHeader(path)) (void)tags.getTag(0x0010, 0x0010);
    std::string reason;
    (void)dcmSDK::checkDicomFile(path, reason);
    close(fd);
    return 0;
}
