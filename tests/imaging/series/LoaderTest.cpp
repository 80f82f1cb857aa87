// The series reader and its loading thread: promotion order, notifications, the ".raw"
// pixel cache, and what happens with damaged caches and vanished files.
#include "SeriesFixture.h"

#include "framework/NSText.h"
#include "imaging/data/dcmLoadingThread.h"
#include "imaging/data/isBinReader.h"
#include "imaging/data/isDcmReader.h"
#include "imaging/data/isDcmScan.h"
#include "imaging/data/isPrebinFile.h"
#include "imaging/data/isSeriesOpener.h"
#include "imaging/data/isSharedObjects.h"
#include "imaging/data/isTypes.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using namespace isImageSDK;
using NSUI::NSNotificationCenter;
using NSUI::NSNotificationData;

namespace {

// Fixture on SeriesFixture, whose generate, ct, openSeries, waitFor and frame the tests use to
// write a synthetic series, open it and turn the main loop.
class LoaderTest : public SeriesFixture {
protected:
    // Registers fn for notification id from object, with the fixture as the observer, adapting the
    // center's three-argument callback to one that takes only the data.
    void observe(int id, void* object, std::function<void(NSNotificationData*)> fn) {
        NSNotificationCenter::getInstance()->addObserver(
            this, object, [fn](engine::Ref*, uint32_t, NSNotificationData* d) { fn(d); }, id);
    }
    // Opens the folder and pulls every slice into memory.
    isBinReader* openAndLoad(const std::string& folder) {
        isSeriesOpenInfo info;
        isBinReader* reader = openSeries(folder, &info);
        if (!reader) return nullptr;
        // Every test here asks for slice 0 before it waits for the load. The wait then needs both
        // every slice loaded and the .raw cache written.
        reader->getOutputImage()->getSlice(0);
        EXPECT_TRUE(waitFor([&] { return reader->isComplete() && reader->hasPixelCache(); })) << folder;
        return reader;
    }
    // HU the CT generator wrote at (k, i, j): stored value plus the intercept.
    static int16_t expectedHU(const twgen::SeriesOptions& o, int k, int i, int j) {
        // Applies the generator's slope and intercept to the stored value and truncates to int16,
        // the value each S16 pixel of a loaded CT series must hold.
        const double hu = twgen::storedValue(o, twgen::phantomValue(o, k, i, j)) * o.rescaleSlope + o.rescaleIntercept;
        return static_cast<int16_t>(hu);
    }
};

// One request per index, built from to down to from, each with path /s/<index> and its index in
// param.
std::deque<NSUI::NSThreadRequest*> requestsFor(int from, int to) {
    std::deque<NSUI::NSThreadRequest*> q;
    for (int i = to; i >= from; --i)  // any starting order
        q.push_back(loadingRequest::create(i, "/s/" + std::to_string(i), 1, nullptr, 0));
    return q;
}

std::vector<int> indices(const std::deque<NSUI::NSThreadRequest*>& q) {
    std::vector<int> out;
    for (auto* r : q) out.push_back(r->param);
    return out;
}

}  // namespace

TEST(LoadingOrder, PromotionSpreadsOutwardsFromTheRequestedSlice) {
    auto q = requestsFor(10, 99);
    // Promoting /s/50 puts it first and then alternates below and above: 49, 51, 48, 52 and so on
    // out to 10 and 90, where the lower side runs out. The rest, 91 to 99, follows in ascending
    // order.
    dcmLoadingThread::promoteOrder(q, static_cast<int32_t>(NSUI::fileKey("/s/50")));
    std::vector<int> expected = {50};
    for (int d = 1; d <= 40; ++d) {
        expected.push_back(50 - d);
        expected.push_back(50 + d);
    }
    for (int i = 91; i <= 99; ++i) expected.push_back(i);
    EXPECT_EQ(indices(q), expected);

    // A key that is not waiting leaves the queue in descending order.
    dcmLoadingThread::promoteOrder(q, static_cast<int32_t>(NSUI::fileKey("/s/5")));
    std::vector<int> descending;
    for (int i = 99; i >= 10; --i) descending.push_back(i);
    EXPECT_EQ(indices(q), descending);

    // The first and the last slice.
    dcmLoadingThread::promoteOrder(q, static_cast<int32_t>(NSUI::fileKey("/s/99")));
    EXPECT_EQ(indices(q).front(), 99);
    EXPECT_EQ(indices(q)[1], 98);
    dcmLoadingThread::promoteOrder(q, static_cast<int32_t>(NSUI::fileKey("/s/10")));
    EXPECT_EQ(indices(q)[1], 11);
    // Each request requestsFor created is released here.
    for (auto* r : q) r->release();
}

// The memory of a closed volume serves the next one: it comes back cleared, whatever the
// last volume left in it, and blocks of every size are given back whole.
TEST(PixelMemory, AReusedVolumeBlockComesBackCleared) {
    // Drops blocks kept from earlier tests, so any reuse seen below comes from this loop's own
    // frees.
    releaseKeptPixelMemory();
    // 32 MiB, a size not a whole number of pages, and 9 MiB.
    for (std::size_t bytes : {std::size_t{32} << 20, (std::size_t{48} << 20) + 12345, std::size_t{9} << 20}) {
        SCOPED_TRACE(bytes);
        uint8_t* first = allocatePixels(bytes);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % (std::size_t{2} << 20), 0u) << "not on a 2 MB page";
        // A nonzero fill makes a block that comes back uncleared show up in the count of dirty
        // bytes.
        std::memset(first, 0xA5, bytes);
        freePixels(first);
        // A request 4096 bytes smaller must get the same block back, with every byte reading zero.
        uint8_t* second = allocatePixels(bytes - 4096);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second, first) << "the freed block was not reused";
        std::size_t dirty = 0;
        for (std::size_t i = 0; i < bytes - 4096; ++i) dirty += second[i] != 0;
        EXPECT_EQ(dirty, 0u);
        freePixels(second);
    }
    releaseKeptPixelMemory();
    // Small blocks come from the heap as before and mix freely with the large ones.
    uint8_t* small = allocatePixels(1000);
    ASSERT_NE(small, nullptr);
    // The 1000-byte block must also come back zeroed.
    EXPECT_EQ(small[999], 0);
    freePixels(small);
}

TEST_F(LoaderTest, FullLoadWritesThePixelCacheOnceAndReopensWithoutDecoding) {
    twgen::SeriesOptions o = ct(12);
    const std::string folder = generate("ct", o);
    // One observer counts completion notifications; the other keeps the highest progress value
    // reported.
    std::atomic<int> done{0};
    float lastProgress = 0;
    observe(9111, nullptr, [&](NSNotificationData*) { ++done; });
    observe(9109, nullptr, [&](NSNotificationData* d) { lastProgress = std::max(lastProgress, d->floatValue); });

    isBinReader* reader = openAndLoad(folder);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(waitFor([&] { return done.load() == 1; }));
    // Extra turns of the main loop give a second completion notification the chance to arrive;
    // there must be none.
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(done.load(), 1);
    EXPECT_FLOAT_EQ(lastProgress, 1.0f);
    EXPECT_FALSE(reader->loadedFromPixelCache());

    isImageData* image = reader->getOutputImage();
    ASSERT_TRUE(image->isVolume());
    ASSERT_EQ(image->sliceCount(), 12);
    EXPECT_EQ(image->pixelType, kPixelS16);
    // Every pixel of every slice holds the phantom's value in HU.
    int mismatches = 0, bone = 0;
    for (int k = 0; k < 12; ++k) {
        auto* px = reinterpret_cast<const int16_t*>(image->getSlice(k)->pixels);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) {
                mismatches += px[j * 32 + i] != expectedHU(o, k, i, j);
                bone += px[j * 32 + i] == 1000;
            }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(bone, 0);
    const uint64_t rawSize = std::filesystem::file_size(reader->pixelCachePath());
    // 32 × 32 pixels × 12 slices × 2 bytes = 24576: the cache holds the bare pixels and nothing
    // else.
    EXPECT_EQ(rawSize, 32u * 32u * 12u * 2u);
    // Kept to compare with the volume read back from the cache.
    std::vector<uint8_t> first(image->volumeBuffer, image->volumeBuffer + rawSize);
    reader->release();

    // With the DICOM files gone, the series still opens whole: no file is decoded again.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    isSeriesOpenInfo info;
    reader = openSeries(folder, &info);
    ASSERT_NE(reader, nullptr);
    // scanned is false: the series is known without a new scan of the folder.
    EXPECT_FALSE(info.scanned);
    image = reader->getOutputImage();
    ASSERT_NE(image->getSlice(0), nullptr);
    EXPECT_TRUE(reader->isComplete());
    EXPECT_TRUE(reader->loadedFromPixelCache());
    EXPECT_EQ(0, std::memcmp(image->volumeBuffer, first.data(), first.size()));
    for (int i = 0; i < 5; ++i) frame();
    // Opening from the cache adds no completion notification.
    EXPECT_EQ(done.load(), 1);
    reader->release();
}

// A volume reopened from its pixel cache shares the file's pages: its pixels are the file's,
// a write into them stays in memory (the cache on disk is unchanged), the volume outlives
// the removal of its cache, and a slice appended later leaves the pixels readable.
TEST_F(LoaderTest, AVolumeFromThePixelCacheIsAPrivateCopyOfTheFile) {
    // Six slices, so the cache is 32 × 32 × 6 × 2 = 12288 bytes.
    const twgen::SeriesOptions o = ct(6);
    const std::string folder = generate("mapped", o);
    isBinReader* reader = openAndLoad(folder);
    ASSERT_NE(reader, nullptr);
    const std::string raw = reader->pixelCachePath();
    reader->release();
    // Reads the whole cache file as it stands on disk at the moment of the call.
    auto fileBytes = [&raw] {
        std::ifstream in(raw, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::vector<uint8_t> onDisk = fileBytes();
    ASSERT_EQ(onDisk.size(), 32u * 32u * 6u * 2u);

    reader = openSeries(folder);
    ASSERT_NE(reader, nullptr);
    isImageData* image = reader->getOutputImage();
    ASSERT_NE(image->getSlice(0), nullptr);
    ASSERT_TRUE(reader->loadedFromPixelCache());
    ASSERT_TRUE(image->contiguous);
    EXPECT_EQ(0, std::memcmp(image->volumeBuffer, onDisk.data(), onDisk.size()));
    // Slice 3, row 5, column 7 is element 5 × 32 + 7 = 167.
    auto* px = reinterpret_cast<int16_t*>(image->getSlice(3)->pixels);
    EXPECT_EQ(px[5 * 32 + 7], expectedHU(o, 3, 7, 5));
    px[5 * 32 + 7] = 4321;
    // The file read after the write must still equal the bytes read before it.
    EXPECT_TRUE(fileBytes() == onDisk) << "a write into the volume reached its cache file";
    // The pixels must outlive the removal of the file they came from.
    std::filesystem::remove(raw);
    EXPECT_EQ(px[5 * 32 + 7], 4321);
    EXPECT_EQ(reinterpret_cast<int16_t*>(image->getSlice(5)->pixels)[31 * 32 + 31], expectedHU(o, 5, 31, 31));
    // An appended image ends the single buffer; the mapped slices stay as they were.
    ASSERT_NE(image->appendSlice(32, 32, 1, 1, 1, kPixelS16, image->posture, image->headFeet, image->matrix), nullptr);
    EXPECT_EQ(reinterpret_cast<int16_t*>(image->sliceAt(3)->pixels)[5 * 32 + 7], 4321);
    EXPECT_EQ(reinterpret_cast<int16_t*>(image->sliceAt(0)->pixels)[0], expectedHU(o, 0, 0, 0));
    reader->release();
}

// Every kind of stored value, decoded by the worker alone and with its helper, with the
// slice on screen requested half way: each slice holds what the single-file reader reads
// from its file, and the pixel cache written slice by slice holds the volume byte for byte.
TEST_F(LoaderTest, EveryPixelKindLoadsAsTheSliceReaderReadsIt) {
    struct Case {
        const char* name;
        int bits;
        bool isSigned;
        double slope, intercept;
        dcmSDK::TransferSyntax syntax;
        int32_t pixelType;
    };
    using TS = dcmSDK::TransferSyntax;
    // Each case sets the bit depth, sign, rescale and transfer syntax and names the pixel type the
    // volume must get. A fractional slope or intercept gives float, a negative intercept on
    // unsigned data gives S16, and 8 bits give U8.
    const Case cases[] = {
        {"unsigned16", 16, false, 1, 0, TS::ExplicitLittle, kPixelU16},
        {"signed16", 16, true, 1, 0, TS::ExplicitLittle, kPixelS16},
        {"rescaled", 16, false, 1, -1024, TS::ExplicitLittle, kPixelS16},
        {"fractional", 16, true, 2.5, -3.5, TS::ImplicitLittle, kPixelF32},
        {"eight-bit", 8, false, 1, 0, TS::ExplicitLittle, kPixelU8},
        {"big-endian", 16, true, 1, -1024, TS::ExplicitBig, kPixelS16},
        {"jpeg-ls", 16, false, 1, -1024, TS::JpegLsLossless, kPixelS16},
    };
    // The decoder count is shared by the loading thread, so the old value is restored at the end.
    const int saved = dcmLoadingThread::decoderCount();
    for (const Case& c : cases) {
        twgen::SeriesOptions o = ct(9);
        o.bitsAllocated = c.bits;
        o.isSigned = c.isSigned;
        o.rescaleSlope = c.slope;
        o.rescaleIntercept = c.intercept;
        o.syntax = c.syntax;
        // Shuffled instances make the file order differ from the order of the slice list.
        o.order = twgen::InstanceOrder::Shuffled;
        const std::string folder = generate(c.name, o);
        // The same folder is loaded with one decoder and then with two.
        for (int decoders : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.name << ", decoders " << decoders);
            dcmLoadingThread::setDecoderCount(decoders);
            isBinReader* reader = openSeries(folder);
            ASSERT_NE(reader, nullptr);
            // Removing the cache the previous run wrote forces every file to be decoded again.
            std::filesystem::remove(reader->pixelCachePath());
            isImageData* image = reader->getOutputImage();
            image->getSlice(0);
            EXPECT_FALSE(reader->loadedFromPixelCache());
            int view = 0;
            reader->requestSlice(&view, image->sliceAt(5)->filePath);
            ASSERT_TRUE(waitFor([&] { return reader->isComplete() && reader->hasPixelCache(); }));
            ASSERT_EQ(image->sliceCount(), 9);
            EXPECT_EQ(image->pixelType, c.pixelType);
            for (int k = 0; k < image->sliceCount(); ++k) {
                const isSliceInfo* s = image->sliceAt(k);
                // Each slice is compared with what a fresh single-file reader decodes from the
                // same path.
                isDcmReader* single = isDcmReader::create();
                single->setFileName(s->filePath);
                const isSliceInfo* ref = single->getOutputImage()->getSlice(0);
                ASSERT_NE(ref, nullptr);
                ASSERT_EQ(ref->pixelType, s->pixelType);
                ASSERT_EQ(ref->pixelBytes(), s->pixelBytes());
                EXPECT_EQ(0, std::memcmp(ref->pixels, s->pixels, s->pixelBytes())) << "slice " << k;
                single->release();
            }
            const std::string raw = reader->pixelCachePath();
            std::ifstream in(raw, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<char> slices;
            // The expected cache is the slices' bytes joined in list order, which the shuffle
            // makes differ from file order.
            for (int k = 0; k < image->sliceCount(); ++k) {
                const isSliceInfo* s = image->sliceAt(k);
                slices.insert(slices.end(), s->pixels, s->pixels + s->pixelBytes());
            }
            EXPECT_TRUE(bytes == slices) << "the pixel cache is not the slices in list order";
            reader->release();
            // Nothing but the two caches is left beside them.
            for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(raw).parent_path()))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
    }
    dcmLoadingThread::setDecoderCount(saved);
}

// With two decoders the helper may still be decoding the last files when the worker has
// nothing left to start: the loader must look busy until every slice is stored, or a
// caller waiting for it to finish sees an idle loader and an incomplete series.
TEST_F(LoaderTest, TwoDecodersLookBusyUntilEverySliceIsStored) {
    twgen::SeriesOptions o = ct(24);
    o.columns = o.rows = 96;
    o.syntax = dcmSDK::TransferSyntax::Jpeg2000Lossless;
    o.noise = 10.0;
    const std::string folder = generate("two-decoders", o);
    const int saved = dcmLoadingThread::decoderCount();
    dcmLoadingThread::setDecoderCount(2);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Deleting the series cache makes each round scan and decode from scratch. Each round asks
        // for a different slice, 0, 5, 10 and 15, which varies the order the files are decoded in.
        isDcmScan::deleteCache(folder);
        isBinReader* reader = openSeries(folder);
        ASSERT_NE(reader, nullptr);
        isImageData* image = reader->getOutputImage();
        image->getSlice(0);
        int view = 0;
        reader->requestSlice(&view, image->sliceAt(round * 5)->filePath);
        bool idleTooEarly = false;
        // Polls until the loader first reports idle; at that moment every slice must already be
        // stored.
        for (;;) {
            const bool loading = reader->isLoading();
            if (!loading) {
                // Idle while the series is incomplete is the failure this test looks for.
                idleTooEarly = !reader->isComplete();
                break;
            }
            frame();  // finished requests are handed back on the main thread
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        EXPECT_FALSE(idleTooEarly);
        ASSERT_TRUE(waitFor([&] { return reader->isComplete() && reader->hasPixelCache(); }));
        // After the wait every slice is marked loaded.
        for (int k = 0; k < image->sliceCount(); ++k) EXPECT_TRUE(image->sliceAt(k)->loaded.load()) << k;
        reader->release();
    }
    dcmLoadingThread::setDecoderCount(saved);
}

TEST_F(LoaderTest, WaitingViewsAreToldWhenTheirSliceArrives) {
    const std::string folder = generate("views", ct(16));
    isBinReader* reader = openSeries(folder);
    ASSERT_NE(reader, nullptr);
    // Slice 9's file path is what each view asks for.
    const std::string path = reader->getOutputImage()->sliceAt(9)->filePath;
    int viewA = 0, viewB = 0, viewC = 0;
    std::vector<int32_t> gotA, gotB, gotC;
    // Each view has its own observer, keyed on the view's address, that records intValue2 of each
    // notification it gets.
    observe(9108, &viewA, [&](NSNotificationData* d) { gotA.push_back(d->intValue2); });
    observe(9108, &viewB, [&](NSNotificationData* d) { gotB.push_back(d->intValue2); });
    observe(9108, &viewC, [&](NSNotificationData* d) { gotC.push_back(d->intValue2); });
    reader->requestSlice(&viewA, path);
    reader->requestSlice(&viewB, path);
    reader->requestSlice(&viewB, path);  // the same pair once
    reader->getOutputImage()->getSlice(0);
    ASSERT_TRUE(waitFor([&] { return reader->isComplete(); }));
    for (int i = 0; i < 5; ++i) frame();
    // The notification carries the file key of the slice's path as an int32.
    const auto key = static_cast<int32_t>(NSUI::fileKey(path));
    EXPECT_EQ(gotA, std::vector<int32_t>{key});
    EXPECT_EQ(gotB, std::vector<int32_t>{key});
    // Asking for a slice that is already in memory is answered at once.
    reader->requestSlice(&viewC, path);
    for (int i = 0; i < 3; ++i) frame();
    // C asked after the load and still gets exactly one notification.
    EXPECT_EQ(gotC, std::vector<int32_t>{key});
    reader->release();
}

// A slice whose decoded result arrives twice (a duplicate request, a result decoded ahead
// and again) is stored once: the count and the progress move once, and the series is
// complete only when every slice has arrived.
TEST_F(LoaderTest, ASliceDeliveredTwiceCountsOnce) {
    const twgen::SeriesOptions o = ct(6);
    const std::string folder = generate("twice", o);
    std::atomic<int> done{0};
    std::vector<float> progress;
    observe(9111, nullptr, [&](NSNotificationData*) { ++done; });
    observe(9109, nullptr, [&](NSNotificationData* d) { progress.push_back(d->floatValue); });
    isBinReader* reader = openSeries(folder);
    ASSERT_NE(reader, nullptr);
    isImageData* image = reader->getOutputImage();
    const int pixels = 32 * 32;
    // Hands the reader a finished request for slice k, as the loading thread would, holding stored
    // values before rescaling. The later HU check shows the reader applies the slope and intercept
    // itself.
    auto deliver = [&](int k) {
        auto* samples = static_cast<int16_t*>(std::malloc(pixels * sizeof(int16_t)));
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i)
                samples[j * 32 + i] = static_cast<int16_t>(twgen::storedValue(o, twgen::phantomValue(o, k, i, j)));
        loadingRequest* r = loadingRequest::create(k, image->sliceAt(k)->filePath, pixels, reader,
                                                   reader->structureGeneration());
        r->userData = samples;
        r->pixelKind = dcmSDK::PIXEL_16BIT;
        reader->onSliceLoaded(r);
        r->release();
    };
    {
        // The loading thread waits for the lock while slice 2 arrives twice.
        std::lock_guard<std::recursive_mutex> hold(reader->getLock());
        ASSERT_NE(image->getSlice(0), nullptr);
        ASSERT_EQ(image->sliceCount(), 6);
        deliver(2);
        deliver(2);
        // Two deliveries of slice 2 count as one loaded slice, and with five slices still missing
        // the series is not complete.
        EXPECT_EQ(reader->getLoadedCount(), 1);
        EXPECT_FALSE(reader->isComplete());
    }
    ASSERT_TRUE(waitFor([&] { return reader->isComplete() && reader->hasPixelCache(); }));
    for (int i = 0; i < 5; ++i) frame();
    deliver(4);  // after the end as well
    for (int i = 0; i < 5; ++i) frame();
    // The late delivery changes neither the count of 6 nor the single completion notification.
    EXPECT_EQ(reader->getLoadedCount(), 6);
    EXPECT_EQ(done.load(), 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    // Only the last progress value reaches 1 and every earlier one is below it, so a duplicate
    // never brings completion forward.
    for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LT(progress[i], 1.0f) << i;
    int mismatches = 0;
    for (int k = 0; k < 6; ++k) {
        auto* px = reinterpret_cast<const int16_t*>(image->getSlice(k)->pixels);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) mismatches += px[j * 32 + i] != expectedHU(o, k, i, j);
    }
    EXPECT_EQ(mismatches, 0);
    // 6 slices × 1024 pixels × 2 bytes = 12288.
    EXPECT_EQ(std::filesystem::file_size(reader->pixelCachePath()), 6u * pixels * 2u);
    reader->release();
}

TEST_F(LoaderTest, ShortOrMismatchedPixelCacheIsRebuilt) {
    const std::string folder = generate("short", ct(6));
    isBinReader* reader = openAndLoad(folder);
    ASSERT_NE(reader, nullptr);
    const std::string raw = reader->pixelCachePath();
    const uint64_t size = std::filesystem::file_size(raw);
    reader->release();

    // One byte short and seven bytes over: either way the cache is passed over, the files are
    // decoded again and the cache is rewritten at the right size.
    for (uint64_t bad : {size - 1, size + 7}) {
        std::filesystem::resize_file(raw, bad);
        reader = openSeries(folder);
        ASSERT_NE(reader, nullptr);
        reader->getOutputImage()->getSlice(0);
        EXPECT_FALSE(reader->loadedFromPixelCache());
        ASSERT_TRUE(waitFor([&] { return reader->isComplete() && reader->hasPixelCache(); }));
        EXPECT_EQ(std::filesystem::file_size(raw), size);
        reader->release();
    }
}

// A ".raw" of the right size whose read fails part way (here a kernel attribute file: it
// says 4096 bytes and gives a few): the cache is not taken, the files are decoded again
// and the cache is written anew.
TEST_F(LoaderTest, APixelCacheWhoseReadFailsIsRebuiltFromTheFiles) {
    std::string shortFile;
    // Looks for a kernel attribute file that reports exactly 4096 bytes, the size the cache for
    // two 32 × 32 slices must have.
    for (const char* f : {"/sys/devices/system/cpu/online", "/sys/kernel/profiling", "/sys/class/net/lo/mtu"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(f, ec) && std::filesystem::file_size(f, ec) == 4096) {
            shortFile = f;
            break;
        }
    }
    if (shortFile.empty()) GTEST_SKIP() << "no kernel attribute file to stand for a failing read";
    const twgen::SeriesOptions o = ct(2);  // 32 x 32 x 2 samples of 2 bytes: 4096 bytes
    const std::string folder = generate("failingread", o);
    isBinReader* reader = openAndLoad(folder);
    ASSERT_NE(reader, nullptr);
    const std::string raw = reader->pixelCachePath();
    ASSERT_EQ(std::filesystem::file_size(raw), 4096u);
    reader->release();

    std::filesystem::remove(raw);
    // The cache path becomes a link to that file, so the size check passes and only the read comes
    // up short.
    std::filesystem::create_symlink(shortFile, raw);
    reader = openSeries(folder);
    ASSERT_NE(reader, nullptr);
    isImageData* image = reader->getOutputImage();
    image->getSlice(0);
    EXPECT_FALSE(reader->loadedFromPixelCache());
    ASSERT_TRUE(waitFor([&] { return reader->isComplete() && reader->hasPixelCache(); }));
    // The rebuilt cache is written as a regular file in place of the link.
    EXPECT_FALSE(std::filesystem::is_symlink(raw));
    EXPECT_EQ(std::filesystem::file_size(raw), 4096u);
    int mismatches = 0;
    for (int k = 0; k < 2; ++k) {
        auto* px = reinterpret_cast<const int16_t*>(image->getSlice(k)->pixels);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) mismatches += px[j * 32 + i] != expectedHU(o, k, i, j);
    }
    EXPECT_EQ(mismatches, 0);
    reader->release();
}

TEST_F(LoaderTest, AVanishedOrReplacedFileLeavesItsSliceUnloadedAndNoPixelCache) {
    const std::string folder = generate("vanish", ct(8));
    isBinReader* reader = openSeries(folder);
    ASSERT_NE(reader, nullptr);
    // After openSeries has listed the files, one is overwritten with text and another deleted, so
    // only 6 of the 8 slices can load.
    std::ofstream(folder + "IM0003.dcm", std::ios::trunc) << "replaced by a text file";
    std::filesystem::remove(folder + "IM0006.dcm");
    isImageData* image = reader->getOutputImage();
    image->getSlice(0);
    ASSERT_TRUE(waitFor([&] { return reader->getLoadedCount() == 6; }));
    // Fifty frames and a pause show that the count stays at 6 and nothing completes.
    for (int i = 0; i < 50; ++i) frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reader->getLoadedCount(), 6);
    EXPECT_FALSE(reader->isComplete());
    // With slices missing, no pixel cache is kept.
    EXPECT_FALSE(reader->hasPixelCache());
    int unloaded = 0;
    for (int k = 0; k < image->sliceCount(); ++k) {
        const isSliceInfo* s = image->sliceAt(k);
        const bool gone = s->filePath == folder + "IM0003.dcm" || s->filePath == folder + "IM0006.dcm";
        EXPECT_EQ(s->loaded.load(), !gone) << s->filePath;
        unloaded += gone;
    }
    EXPECT_EQ(unloaded, 2);
    const std::string raw = reader->pixelCachePath();
    reader->release();
    // The pixel cache begun slice by slice goes with the reader.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(raw).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(LoaderTest, DamagedSeriesCachesAreDeletedAndTheFolderRescanned) {
    const std::string folder = generate("damaged", ct(4));
    // The folder's series cache; the scan writes it, and it must read as ok before it is damaged.
    const std::string cache = isDcmScan::cachePathOf(folder);
    isDcmScan scanner;
    ASSERT_TRUE(scanner.scanFolder(folder));
    isPrebinContents good;
    ASSERT_EQ(isPrebinFile::read(cache, good), isPrebinStatus::ok);

    // A signature that differs in one character: paths accepted, header refused.
    {
        std::fstream f(cache, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2);
        f.put('x');
    }
    isBinReader* reader = isBinReader::create();
    // setPaths still accepts the paths, but the header is refused and the reader yields no slice.
    EXPECT_TRUE(reader->setPaths(folder, cache));
    EXPECT_FALSE(reader->isHeaderOk());
    EXPECT_EQ(reader->getOutputImage()->getSlice(0), nullptr);
    reader->release();

    // One name fewer than records: the reader deletes the cache and stays empty.
    std::vector<uint8_t> bytes = isPrebinFile::encodeVolume({}, 1.0f);
    {
        // Records rebuilt from the good cache's names, one per name, each with a 32 × 32 S16
        // layout.
        std::vector<isScanRecord> records;
        for (int k = 0; k < good.count(); ++k) {
            isScanRecord r;
            r.columns = r.rows = 32;
            r.spacingX = r.spacingY = 1;
            r.pixelType = kPixelS16;
            r.relativeName = good.names[static_cast<size_t>(k)];
            records.push_back(r);
        }
        bytes = isPrebinFile::encodeSeries(records);
        std::string names = isPrebinFile::joinNames(good.names);
        // The joined names with the last one cut off.
        names = names.substr(0, names.rfind(','));
        // Takes the encoding to end in a 16-byte block followed by the joined names. Drops that
        // tail and appends a new block whose first int32 is the shorter length, then the shorter
        // names.
        bytes.resize(bytes.size() - isPrebinFile::joinNames(good.names).size() - 16);
        std::vector<uint8_t> block(16, 0);
        le::putI32(block.data(), static_cast<int32_t>(names.size()));
        bytes.insert(bytes.end(), block.begin(), block.end());
        bytes.insert(bytes.end(), names.begin(), names.end());
        std::ofstream(cache, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                       static_cast<std::streamsize>(bytes.size()));
    }
    reader = isBinReader::create();
    ASSERT_TRUE(reader->setPaths(folder, cache));
    EXPECT_TRUE(reader->isHeaderOk());
    EXPECT_EQ(reader->getOutputImage()->getSlice(0), nullptr);
    // Besides yielding no slice, the reader deletes the inconsistent cache file.
    EXPECT_FALSE(std::filesystem::exists(cache));
    reader->release();

    // Hostile caches of every kind: opening the series rescans and works.
    const std::vector<std::function<void()>> damage = {
        [&] { std::filesystem::resize_file(cache, 100); },
        [&] { std::ofstream(cache, std::ios::trunc) << "garbage"; },
        [&] {
            std::fstream f(cache, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(0);
            f.put('J');
        },
    };
    // Each round rescans to put back a good cache, then damages it one way: cut to 100 bytes,
    // replaced by text, or first byte changed. openSeries must rescan and still find all 4 slices.
    for (size_t i = 0; i < damage.size(); ++i) {
        ASSERT_TRUE(scanner.scanFolder(folder));
        damage[i]();
        isSeriesOpenInfo info;
        reader = openSeries(folder, &info);
        ASSERT_NE(reader, nullptr) << "damage " << i;
        EXPECT_TRUE(info.scanned);
        EXPECT_EQ(reader->getOutputImage()->sliceCount(), 4);
        reader->release();
    }
}

TEST_F(LoaderTest, OldPixelCachesAreCleared) {
    const std::string dir = writable + "zv/tmp/dcmbuf/";
    std::filesystem::create_directories(dir);
    // Every file holds one byte; only their names and ages differ.
    for (const char* name : {"1.raw", "2.raw", "3.prebin", "4.raw.tmp77-0", "5.raw.tmp77-1"})
        std::ofstream(dir + name) << "x";
    // Seven days and an hour ago.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 7 + 1);
    std::filesystem::last_write_time(dir + "1.raw", old);
    std::filesystem::last_write_time(dir + "3.prebin", old);
    // A pixel cache left half written by an ended process goes after a day.
    std::filesystem::last_write_time(dir + "4.raw.tmp77-0",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(25));
    // The old .raw and the day-old temporary go. The fresh .raw, the fresh temporary and the old
    // .prebin stay.
    isBinReader::clearOldCaches();
    EXPECT_FALSE(std::filesystem::exists(dir + "1.raw"));
    EXPECT_TRUE(std::filesystem::exists(dir + "2.raw"));
    EXPECT_TRUE(std::filesystem::exists(dir + "3.prebin"));
    EXPECT_FALSE(std::filesystem::exists(dir + "4.raw.tmp77-0"));
    EXPECT_TRUE(std::filesystem::exists(dir + "5.raw.tmp77-1"));
}

TEST(SharedObjects, RegistryRetainsOnceAndIsSafeAcrossThreads) {
    isSharedObjects* registry = isSharedObjects::getInstance();
    auto* a = new isObject();
    a->init();
    a->name = "patient/study/series1";
    registry->add(a);
    // A second add of the same object does not retain it again.
    registry->add(a);
    EXPECT_EQ(a->getReferenceCount(), 2);
    EXPECT_EQ(registry->findByName("patient/study/series1"), a);
    EXPECT_EQ(registry->findByName("other"), nullptr);
    // Removing by name drops both the name and the registry's reference.
    registry->removeByName("patient/study/series1");
    EXPECT_EQ(a->getReferenceCount(), 1);
    EXPECT_EQ(registry->findByName("patient/study/series1"), nullptr);

    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // Four threads each add 200 named objects and release their own reference at once, so the
        // registry holds the only one. Each looks every object up with retainByName, releases it
        // and removes the odd-numbered ones, leaving 4 × 100 = 400.
        workers.emplace_back([registry, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = "s" + std::to_string(t) + "-" + std::to_string(i);
                auto* o = new isObject();
                o->init();
                o->name = name;
                registry->add(o);
                o->release();
                if (isObject* found = registry->retainByName(name)) found->release();
                if (i % 2) registry->removeByName(name);
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(registry->count(), 400u);
    // releaseAll empties the registry, so later tests start with none.
    registry->releaseAll();
    EXPECT_EQ(registry->count(), 0u);
    a->release();
}
