/*
 * Implements the pipeline links and the pull-based update. setInput and detachFromInput keep three
 * things in step: a node's input pointer, the input's consumer list and the reference count. The
 * count is skipped whenever the input's output is the node itself. update and updateContent first
 * recurse upstream, then run the node's own step, clear its flag and mark each consumer stale.
 */
#include "imaging/data/isObject.h"

#include "imaging/data/isImageData.h"

#include <algorithm>

namespace isImageSDK {

bool isObject::init() {
    id = -1;
    name.clear();
    return true;
}

isFilterObject::~isFilterObject() {
    detachFromInput();
    // setInput(nullptr) runs while output still points at the child, so the child's detach sees
    // itself as this node's output and skips releasing the uncounted back-reference; the release
    // that follows drops this node's own reference.
    if (output) {
        output->setInput(nullptr);
        output->release();
        output = nullptr;
    }
}

bool isFilterObject::init() { return isObject::init(); }

void isFilterObject::detachFromInput() {
    if (!input) return;
    auto& list = input->consumers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    isFilterObject* old = input;
    input = nullptr;
    // When old->output is this node the link was never retained, so releasing it here would free
    // the owner.
    if (old->output != this) old->release();
}

void isFilterObject::reset() {
    detachFromInput();
    if (output) {
        output->setInput(nullptr);
        isFilterObject* old = output;
        output = nullptr;
        old->release();
    }
    modified = false;
    contentModified = false;
    consumers.clear();
}

isFilterObject* isFilterObject::getOutput() {
    if (!output) output = createOutput();
    return output;
}

isFilterObject* isFilterObject::createOutput() {
    auto* out = new isFilterObject();
    out->init();
    out->output = nullptr;
    // The output's input is this object; it must not retain its owner.
    output = out;
    // output is assigned before setInput because setInput tests object->output != this to decide
    // whether to retain; in the other order the output would hold its owner.
    out->setInput(this);
    return out;
}

void isFilterObject::setInput(isFilterObject* object) {
    if (object == input) return;
    detachFromInput();
    if (object) {
        if (object->output != this) object->retain();
        input = object;
        auto& list = object->consumers;
        if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
    }
    modified = true;
    contentModified = true;
}

bool isFilterObject::isStale() const {
    for (const isFilterObject* o = this; o; o = o->input)
        if (o->modified) return true;
    return false;
}

bool isFilterObject::isContentStale() const {
    for (const isFilterObject* o = this; o; o = o->input)
        if (o->contentModified) return true;
    return false;
}

void isFilterObject::update() {
    if (!isStale()) return;
    if (input) input->update();
    executeStructure();
    modified = false;
    // Consumers are flagged only after this node's own step, so their next pull rebuilds against
    // the new result.
    for (isFilterObject* c : consumers) c->modified = true;
}

void isFilterObject::updateContent() {
    if (!isContentStale()) return;
    if (input) input->updateContent();
    executeContent();
    contentModified = false;
    for (isFilterObject* c : consumers) c->contentModified = true;
}

void updatePipeline(isFilterObject* obj) {
    if (!obj) return;
    // Staleness is read before the upstream pass because that pass clears the upstream flags;
    // forcing the node's own flag true below makes update() run its step even when only its
    // producers were stale.
    bool stale = obj->isStale();
    bool contentStale = obj->isContentStale();
    if (obj->getInput()) updatePipeline(obj->getInput());
    // Creates the output, where there is one, before any execute step runs, so an image filter has
    // outputImage to write into.
    obj->getOutput();
    if (stale) {
        obj->modified = true;
        obj->update();
    }
    if (contentStale) {
        obj->contentModified = true;
        obj->updateContent();
    }
}

void isImageFilter::reset() {
    isFilterObject::reset();
    inputImage = nullptr;
    outputImage = nullptr;
}

void isImageFilter::setInputImage(isImageData* image) {
    setInput(image);
    inputImage = image;
}

isImageData* isImageFilter::getOutputImage() {
    getOutput();
    return outputImage;
}

isFilterObject* isImageFilter::createOutput() {
    auto* out = new isImageData();
    out->init();
    out->reset();
    output = out;
    outputImage = out;
    out->setInput(this);
    return out;
}

void isImageFilter::executeContent() { produceContent(inputImage, outputImage); }

}  // namespace isImageSDK
