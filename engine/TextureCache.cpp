/*
 * Caches textures by resolved full path, so each picture is decoded and uploaded once. addImage
 * resolves the name through FileUtils, returns the cached entry or decodes an Image and builds a
 * Texture2D that the map owns. addImageAsync decodes on a detached thread and hands the result to
 * the scheduler's main-thread queue, where the texture is created and stored. The remove methods
 * release the map's reference, and a checkerboard texture is built lazily for missing pictures.
 */
#include "engine/TextureCache.h"

#include "engine/Director.h"
#include "engine/FileUtils.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Texture2D.h"

#include <memory>
#include <thread>
#include <vector>

namespace engine {

TextureCache* TextureCache::getInstance() {
    // The singleton is created on first use and never destroyed.
    static TextureCache* cache = new TextureCache();
    return cache;
}

Texture2D* TextureCache::getTextureForKey(const std::string& name) const {
    std::string full = FileUtils::getInstance()->fullPathForFilename(name);
    // When the name cannot be resolved, the raw name is tried as the key instead.
    auto it = textures_.find(full.empty() ? name : full);
    return it == textures_.end() ? nullptr : it->second;
}

Texture2D* TextureCache::addImage(const std::string& name) {
    std::string full = FileUtils::getInstance()->fullPathForFilename(name);
    if (full.empty()) {
        logError("picture not found: %s", name.c_str());
        return nullptr;
    }
    if (auto it = textures_.find(full); it != textures_.end()) return it->second;
    Image img;
    if (!img.initWithFile(full)) return nullptr;
    // The map keeps the reference that new gives; removeTextureForKey and removeAllTextures
    // release it.
    auto* tex = new Texture2D();
    if (!tex->initWithImage(&img)) {
        delete tex;
        return nullptr;
    }
    textures_[full] = tex;
    return tex;
}

void TextureCache::addImageAsync(const std::string& name, std::function<void(Texture2D*)> callback) {
    Scheduler* scheduler = Director::getInstance()->getScheduler();
    std::string full = FileUtils::getInstance()->fullPathForFilename(name);
    // Cached or missing pictures still answer through the main-thread queue, so the callback never
    // runs inside this call.
    if (full.empty() || textures_.count(full)) {
        Texture2D* tex = full.empty() ? nullptr : textures_[full];
        if (!tex) logError("picture not found: %s", name.c_str());
        scheduler->performFunctionInMainThread(this, [callback, tex] { if (callback) callback(tex); });
        return;
    }
    ++pending_;
    // full and callback are captured by value because this call returns before the thread runs;
    // the thread is detached and never joined.
    std::thread([this, full, callback, scheduler] {
        // The shared pointer keeps the decoded Image alive until the main-thread callback has
        // uploaded it.
        auto img = std::make_shared<Image>();
        bool ok = img->initWithFile(full);
        scheduler->performFunctionInMainThread(this, [this, full, callback, img, ok] {
            --pending_;
            Texture2D* tex = nullptr;
            if (ok) {
                // The cache is checked again because another load of the same path may have
                // finished first; its texture is then reused and the second decode is dropped.
                if (auto it = textures_.find(full); it != textures_.end()) {
                    tex = it->second;
                } else {
                    tex = new Texture2D();
                    if (tex->initWithImage(img.get())) textures_[full] = tex;
                    else { delete tex; tex = nullptr; }
                }
            }
            if (callback) callback(tex);
        });
    }).detach();
}

void TextureCache::removeTextureForKey(const std::string& name) {
    std::string full = FileUtils::getInstance()->fullPathForFilename(name);
    auto it = textures_.find(full.empty() ? name : full);
    if (it == textures_.end()) return;
    // Releasing drops only the cache's reference; a texture that others retained stays alive.
    it->second->release();
    textures_.erase(it);
}

void TextureCache::removeAllTextures() {
    for (auto& [k, t] : textures_) t->release();
    textures_.clear();
    safeRelease(placeholder_);
}

Texture2D* TextureCache::getPlaceholderTexture() {
    if (placeholder_) return placeholder_;
    std::vector<std::uint8_t> px(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The 16x16 image is split into 4x4-pixel cells alternating magenta and grey: at x=5,
            // y=1 the cell sum is 1+0, odd, so the pixel is magenta.
            bool odd = ((x / 4) + (y / 4)) & 1;
            std::uint8_t* p = &px[(y * 16 + x) * 4];
            p[0] = odd ? 255 : 128;
            p[1] = odd ? 0 : 128;
            p[2] = odd ? 255 : 128;
            p[3] = 255;
        }
    placeholder_ = new Texture2D();
    placeholder_->initWithData(Texture2D::PixelFormat::RGBA8888, 16, 16, px.data());
    // Nearest filtering keeps the cell edges sharp when the texture is scaled.
    placeholder_->setAliasTexParameters();
    return placeholder_;
}

}  // namespace engine
