#include "imaging/data/isImageData.h"
#include "imaging/data/isObject.h"

#include <gtest/gtest.h>

using namespace isImageSDK;

namespace {

// A source that shapes its output on update and fills it on updateContent, counting both.
class Source : public isImageFilter {
public:
    int structureRuns = 0;
    int contentRuns = 0;
    uint8_t value = 7;

protected:
    void executeStructure() override {
        ++structureRuns;
        outputImage->allocateVolume(2, 2, 2, 1, 1, 1, kPixelU8, 0, 0, engine::Mat4());
    }
    void produceContent(isImageData*, isImageData* out) override {
        ++contentRuns;
        for (int k = 0; k < out->sliceCount(); ++k)
            for (int i = 0; i < 4; ++i) out->sliceAt(k)->pixels[i] = value;
    }
};

// A filter that adds one to every pixel of its input image.
class AddOne : public isImageFilter {
public:
    int contentRuns = 0;

protected:
    void executeStructure() override {
        outputImage->allocateVolume(2, 2, 2, 1, 1, 1, kPixelU8, 0, 0, engine::Mat4());
    }
    void produceContent(isImageData* in, isImageData* out) override {
        ++contentRuns;
        for (int k = 0; k < out->sliceCount(); ++k)
            for (int i = 0; i < 4; ++i) out->sliceAt(k)->pixels[i] = in->sliceAt(k)->pixels[i] + 1;
    }
};

TEST(Pipeline, ReadingASlicePullsEveryProducerOnceAndNothingWhenUnchanged) {
    auto* src = new Source();
    src->init();
    src->modified = src->contentModified = true;
    auto* add = new AddOne();
    add->init();
    add->setInputImage(src->getOutputImage());

    isImageData* out = add->getOutputImage();
    isSliceInfo* s = out->getSlice(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pixels[3], 8);
    EXPECT_EQ(src->structureRuns, 1);
    EXPECT_EQ(src->contentRuns, 1);
    EXPECT_EQ(add->contentRuns, 1);

    out->getSlice(0);  // nothing modified: no work
    EXPECT_EQ(src->contentRuns, 1);
    EXPECT_EQ(add->contentRuns, 1);

    src->value = 20;
    src->markContentModified();  // new pixels upstream
    EXPECT_EQ(out->getSlice(0)->pixels[0], 21);
    EXPECT_EQ(src->structureRuns, 1);  // the structure was not stale
    EXPECT_EQ(add->contentRuns, 2);

    add->release();
    src->release();
}

TEST(Pipeline, InputsAreRetainedExceptAFiltersOwnOutput) {
    auto* src = new Source();
    src->init();
    isImageData* img = src->getOutputImage();
    EXPECT_EQ(src->getReferenceCount(), 1);  // the output does not retain its filter
    EXPECT_EQ(img->getInput(), src);

    auto* add = new AddOne();
    add->init();
    add->setInputImage(img);
    EXPECT_EQ(img->getReferenceCount(), 2);
    ASSERT_EQ(img->getConsumers().size(), 1u);
    add->setInputImage(img);  // same input: no change
    EXPECT_EQ(img->getReferenceCount(), 2);
    EXPECT_EQ(img->getConsumers().size(), 1u);

    add->setInput(nullptr);
    EXPECT_EQ(img->getReferenceCount(), 1);
    EXPECT_TRUE(img->getConsumers().empty());
    add->release();

    src->reset();
    EXPECT_EQ(src->getOutput() != nullptr, true);  // a fresh output is made on request
    src->release();
}

TEST(Pipeline, UpdateDoesNothingWhenNothingIsModified) {
    auto* src = new Source();
    src->init();
    src->getOutput();
    src->modified = true;
    src->update();
    EXPECT_EQ(src->structureRuns, 1);
    EXPECT_TRUE(src->getOutputImage()->modified);  // consumers are told
    src->update();
    EXPECT_EQ(src->structureRuns, 1);
    src->release();
}

}  // namespace
