// ImageView: a widget showing one picture (optionally as a nine-slice).
//
//   ImageView::create(file)   a missing picture shows the placeholder and logs an error
//   loadTexture(file), loadTexture(texture)   picture swap; the widget takes the picture's
//       size unless nine-slice is on (then setContentSize stretches it)
//   setScale9Enabled, setCapInsets   as Sprite
#pragma once

#include "engine/Widget.h"

#include <string>

namespace engine {

class Sprite;
class Texture2D;

class ImageView : public Widget {
public:
    static ImageView* create(const std::string& file = "");
    bool loadTexture(const std::string& file);
    void loadTexture(Texture2D* texture);
    void setScale9Enabled(bool on);
    void setCapInsets(const Rect& insets);
    Sprite* getRenderer() const { return sprite_; }

protected:
    void onContentSizeChanged() override;
    Sprite* sprite_ = nullptr;
    bool scale9_ = false;
};

}  // namespace engine
