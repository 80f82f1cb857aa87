// The demand-driven pipeline.
//
// isFilterObject is a pipeline node with an input (upstream), an output it creates on first
// request, and the consumers whose input it is. Two flags say what is stale: `modified`
// (the structure, i.e. geometry) and `contentModified` (the pixels). update() and
// updateContent() bring a node up to date after its producers; updatePipeline(obj) does
// both for whatever is stale upstream of obj. Reading an image (isImageData::getSlice and
// friends) pulls its producers this way, so a consumer never sees stale data.
//
// Ownership: a node retains its input, except the output object of a filter, whose input is
// that filter (the filter owns its output; the reverse reference is not counted).
#pragma once

#include "engine/Ref.h"

#include <string>
#include <vector>

namespace isImageSDK {

class isObject : public engine::Ref {
public:
    int32_t id = -1;
    std::string name;

    ~isObject() override = default;
    // Frees the object's resources (nothing in the base).
    virtual void releaseResources() {}
    virtual bool init();
};

class isFilterObject : public isObject {
public:
    isFilterObject() = default;
    ~isFilterObject() override;

    // Detaches from input and output, clears both flags and the consumer list.
    virtual void reset();
    bool init() override;
    // The output, created on first request (null for sinks such as image data).
    virtual isFilterObject* getOutput();
    virtual void setInput(isFilterObject* object);
    virtual void update();
    virtual bool isReader() const { return false; }
    virtual void updateContent();

    isFilterObject* getInput() const { return input; }
    const std::vector<isFilterObject*>& getConsumers() const { return consumers; }
    // This object or anything upstream has a stale structure / content.
    bool isStale() const;
    bool isContentStale() const;
    void markModified() { modified = true; }
    void markContentModified() { contentModified = true; }

    bool modified = false;
    bool contentModified = false;

protected:
    virtual isFilterObject* createOutput();
    // The node's own structure and content work, run by update() / updateContent() once
    // the producers are up to date. Nothing in the base.
    virtual void executeStructure() {}
    virtual void executeContent() {}

    isFilterObject* input = nullptr;
    isFilterObject* output = nullptr;
    std::vector<isFilterObject*> consumers;

private:
    void detachFromInput();
};

// Brings obj up to date: its producers first, then its structure and content as needed.
void updatePipeline(isFilterObject* obj);

class isImageData;

// A filter that turns an input image into an output image.
class isImageFilter : public isFilterObject {
public:
    isImageData* inputImage = nullptr;
    isImageData* outputImage = nullptr;

    void reset() override;
    virtual void setInputImage(isImageData* image);
    // A view asks for the slice of a file to be made available first (readers with a
    // background loader override it).
    virtual void requestSlice(void* view, const std::string& filePath) {}
    virtual void produceContent(isImageData* in, isImageData* out) {}
    isImageData* getOutputImage();

protected:
    isFilterObject* createOutput() override;
    void executeContent() override;
};

}  // namespace isImageSDK
