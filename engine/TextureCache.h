// TextureCache: pictures loaded once and shared, by full path.
//
//   addImage(name)                   loads (through the search paths) or returns the cached
//                                    texture; null and a logged error when missing or broken
//   addImageAsync(name, callback)    decodes on a worker, uploads on the main thread at a
//                                    later frame, then calls callback(texture or null); a
//                                    cached picture calls back at the next frame
//   getTextureForKey(name), removeTextureForKey(name), removeAllTextures()
//   getPlaceholderTexture()          the magenta-and-grey checker shown for missing pictures
// Main thread only, except the decoding it runs itself.
#pragma once

#include "engine/Ref.h"

#include <functional>
#include <map>
#include <string>

namespace engine {

class Texture2D;

class TextureCache {
public:
    static TextureCache* getInstance();

    Texture2D* addImage(const std::string& name);
    void addImageAsync(const std::string& name, std::function<void(Texture2D*)> callback);
    Texture2D* getTextureForKey(const std::string& name) const;
    void removeTextureForKey(const std::string& name);
    void removeAllTextures();
    Texture2D* getPlaceholderTexture();
    // Worker loads still running (they finish on their own).
    int pendingAsyncLoads() const { return pending_; }

private:
    std::map<std::string, Texture2D*> textures_;  // by full path
    Texture2D* placeholder_ = nullptr;
    int pending_ = 0;
};

}  // namespace engine
