// Layout: a panel that holds widgets, with an optional background, clipping and automatic
// arrangement of its children.
//
//   setBackGroundColorType(None|Solid), setBackGroundColor(c), setBackGroundColorOpacity(o)
//   setBackGroundImage(file, scale9)      a picture stretched over the panel
//   setClippingEnabled(true)              children are cut to the panel's rectangle
//                                         (nested panels intersect their rectangles)
//   setLayoutType(Absolute|Vertical|Horizontal|Relative)
//       Vertical: children stacked from the top, each after its top margin, placed across by
//       its gravity (left by default). Horizontal: left to right, gravity top by default.
//       Relative: each child aligned to a corner, edge or the centre with its margins.
//       Absolute: children stay where they are put.
// Arrangement runs before the next draw after any change (children, sizes, parameters);
// forceDoLayout() runs it at once. Positions respect each child's anchor and scale.
#pragma once

#include "engine/Widget.h"

#include <string>

namespace engine {

class Sprite;

class Layout : public Widget {
public:
    enum class Type { Absolute, Vertical, Horizontal, Relative };
    enum class BackGroundColorType { None, Solid };

    static Layout* create();
    ~Layout() override;

    void setBackGroundColorType(BackGroundColorType t) { bgType_ = t; setNeedsRedraw(); }
    BackGroundColorType getBackGroundColorType() const { return bgType_; }
    void setBackGroundColor(const Color3B& c) { bgColor_ = c; setNeedsRedraw(); }
    const Color3B& getBackGroundColor() const { return bgColor_; }
    void setBackGroundColorOpacity(std::uint8_t o) { bgOpacity_ = o; setNeedsRedraw(); }
    std::uint8_t getBackGroundColorOpacity() const { return bgOpacity_; }
    void setBackGroundImage(const std::string& file, bool scale9 = false);
    void removeBackGroundImage();

    void setClippingEnabled(bool on) { clipping_ = on; setNeedsRedraw(); }
    bool isClippingEnabled() const { return clipping_; }

    void setLayoutType(Type t) { type_ = t; requestDoLayout(); }
    Type getLayoutType() const { return type_; }
    void requestDoLayout() { layoutDirty_ = true; setNeedsRedraw(); }
    void forceDoLayout();

    void addChild(Node* child, int localZOrder) override;
    using Widget::addChild;
    void removeChild(Node* child, bool cleanup = true) override;

    void onBeforeVisit(Renderer* renderer) override;
    void onAfterVisit(Renderer* renderer) override;
    void draw(Renderer* renderer, const Mat4& transform) override;

protected:
    void onContentSizeChanged() override;
    virtual void doLayout();

    BackGroundColorType bgType_ = BackGroundColorType::None;
    Color3B bgColor_{255, 255, 255};
    std::uint8_t bgOpacity_ = 255;
    Sprite* bgImage_ = nullptr;
    bool clipping_ = false;
    bool clipPushed_ = false;
    Type type_ = Type::Absolute;
    bool layoutDirty_ = true;
};

}  // namespace engine
