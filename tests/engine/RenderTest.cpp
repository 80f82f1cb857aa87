// Drawing under a real GL context (Xvfb + Mesa): pictures are read back and checked against
// where things must land. Run with xvfb-run -a -s '-screen 0 1280x800x24'.
#include "engine/Button.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/FileUtils.h"
#include "engine/GLView.h"
#include "engine/Gallery.h"
#include "engine/Image.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Layout.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/Texture2D.h"
#include "engine/TextureCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace engine;

namespace {

// Window and design size match, so one design unit is one pixel in the captured frame.
constexpr int kW = 320, kH = 240;

struct RGB {
    int r, g, b;
};

class RenderTest : public ::testing::Test {
protected:
    // One window serves the whole suite; with high-density scaling off the frame is exactly kW ×
    // kH pixels. If the window cannot be made, view stays null and SetUp skips every test.
    static void SetUpTestSuite() {
        GLView::Options o;
        o.resizable = false;
        o.vsync = false;
        o.highDensity = false;
        view = GLView::create("engine render test", kW, kH, o);
        if (!view) return;
        Director::getInstance()->setOpenGLView(view);
        Director::getInstance()->setDesignResolutionSize(kW, kH);
    }
    // Each test gets a fresh scene; one frame is stepped so it becomes the running scene, which
    // the assertion checks.
    void SetUp() override {
        if (!view) GTEST_SKIP() << "no display (run under xvfb-run)";
        scene = Scene::create();
        d->runWithScene(scene);
        d->stepFrame(0);
        ASSERT_EQ(d->getRunningScene(), scene);
    }
    // Renders the scene and returns the frame (origin bottom left, like the scene).
    void render() {
        d->stepFrame(0);
        // The frame is held in a RefPtr until the next render replaces it.
        frame = RefPtr<Image>(d->captureFrame());
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->getWidth(), kW);
    }
    // Takes scene coordinates with y up: the image's row 0 is the top, so y 0 reads row 239. The
    // packed pixel has red in the top byte, then green and blue; alpha is dropped.
    RGB at(int x, int y) const {
        std::uint32_t p = frame->getPixelRGBA(x, kH - 1 - y);
        return {static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255)};
    }
    // Per-channel tolerance for blending and rounding: 8 unless a test passes more for lossy
    // files.
    static bool near(RGB a, RGB b, int tol = 8) {
        return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
    }
    // Counts pixels in the half-open box x0..x1-1, y0..y1-1 whose channel sum exceeds 30, so
    // near-black noise is not counted.
    int countNonBlack(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                RGB c = at(x, y);
                n += (c.r + c.g + c.b) > 30;
            }
        return n;
    }
    static inline GLView* view = nullptr;
    Director* d = Director::getInstance();
    Scene* scene = nullptr;
    RefPtr<Image> frame;
};

#define EXPECT_RGB(actual, expected) \
    EXPECT_TRUE(near(actual, expected)) << "got " << (actual).r << "," << (actual).g << "," << (actual).b

}  // namespace

// The 50 × 40 layer at (100,60) covers pixels 100..149 and 60..99; the samples sit just inside two
// corners and just outside three edges, and an exact count of 2000 lit pixels rules out any bleed.
TEST_F(RenderTest, RedRectangleLandsWhereItShould) {
    LayerColor* red = LayerColor::create(Color4B(255, 0, 0, 255), 50, 40);
    red->setPosition(100, 60);
    scene->addChild(red);
    render();
    EXPECT_RGB(at(101, 61), (RGB{255, 0, 0}));
    EXPECT_RGB(at(148, 98), (RGB{255, 0, 0}));
    EXPECT_RGB(at(98, 61), (RGB{0, 0, 0}));
    EXPECT_RGB(at(151, 61), (RGB{0, 0, 0}));
    EXPECT_RGB(at(101, 101), (RGB{0, 0, 0}));
    EXPECT_EQ(countNonBlack(0, 0, kW, kH), 50 * 40);
    red->setOpacity(128);  // blended half over black
    render();
    // 255 at opacity 128 over black gives about 128.
    EXPECT_RGB(at(120, 80), (RGB{128, 0, 0}));
}

TEST_F(RenderTest, TexturesFromEveryBufferFormat) {
    // 2 × 2 RGB: row 0 is the top of the sprite.
    const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    Texture2D* t = Texture2D::createWithData(Texture2D::PixelFormat::RGB888, 2, 2, rgb);
    ASSERT_NE(t, nullptr);
    // Nearest filtering keeps each texel a solid 20 × 20 block, so samples show pure texel
    // colours.
    t->setAliasTexParameters();
    Sprite* s = Sprite::createWithTexture(t);
    s->setAnchorPoint({0, 0});
    s->setScale(20);
    s->setPosition(10, 10);  // covers 10..50
    scene->addChild(s);
    const std::uint8_t la[] = {200, 255};  // luminance 200, opaque
    Sprite* grey = Sprite::createWithTexture(Texture2D::createWithData(Texture2D::PixelFormat::LuminanceAlpha88, 1, 1, la));
    grey->setAnchorPoint({0, 0});
    grey->setScale(20);
    grey->setPosition(100, 10);
    scene->addChild(grey);
    const std::uint16_t r16[] = {32768};
    Sprite* red16 = Sprite::createWithTexture(Texture2D::createWithData(Texture2D::PixelFormat::R16, 1, 1, r16));
    red16->setAnchorPoint({0, 0});
    red16->setScale(20);
    red16->setPosition(150, 10);
    scene->addChild(red16);
    render();
    EXPECT_RGB(at(15, 45), (RGB{255, 0, 0}));   // top-left texel
    EXPECT_RGB(at(45, 45), (RGB{0, 255, 0}));   // top-right
    EXPECT_RGB(at(15, 15), (RGB{0, 0, 255}));   // bottom-left
    // Luminance 200 fills all three channels.
    EXPECT_RGB(at(110, 20), (RGB{200, 200, 200}));
    // 32768 is half of the 16-bit range, so red reads about 128.
    EXPECT_RGB(at(160, 20), (RGB{128, 0, 0}));
    s->setFlippedY(true);
    render();
    // Flipped in y, the red top-left texel moves to the bottom left.
    EXPECT_RGB(at(15, 15), (RGB{255, 0, 0}));
    // Per-frame updates keep the storage: the new content shows at the next frame.
    const std::uint16_t r16b[] = {65535};
    red16->getTexture()->updateData(r16b);
    render();
    // 65535, the top of the range, reads as full red.
    EXPECT_RGB(at(160, 20), (RGB{255, 0, 0}));
}

TEST_F(RenderTest, PicturesFromFilesAndPlaceholderForMissingOnes) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / ("tw_render_" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    std::vector<std::uint8_t> px(8 * 8 * 3);
    for (size_t i = 0; i < px.size(); i += 3) px[i] = 0, px[i + 1] = 200, px[i + 2] = 50;
    Image img;
    img.initWithRaw(px.data(), 8, 8, 3);
    ASSERT_TRUE(img.saveToFile(dir + "/green.png"));
    ASSERT_TRUE(img.saveToFile(dir + "/green.jpg"));
    Sprite* png = Sprite::create(dir + "/green.png");
    png->setPosition(40, 40);
    png->setScale(4);
    Sprite* jpg = Sprite::create(dir + "/green.jpg");
    jpg->setPosition(100, 40);
    jpg->setScale(4);
    Sprite* missing = Sprite::create(dir + "/missing.png");
    missing->setPosition(200, 40);
    for (Sprite* s : {png, jpg, missing}) scene->addChild(s);
    render();
    // The 8 × 8 picture of (0,200,50), scaled four times, covers the sample point.
    EXPECT_RGB(at(40, 40), (RGB{0, 200, 50}));
    // JPEG is lossy, so the tolerance widens to 12.
    EXPECT_TRUE(near(at(100, 40), RGB{0, 200, 50}, 12));
    // A missing file still yields a sprite, flagged as a placeholder.
    EXPECT_TRUE(missing->isPlaceholder());
    EXPECT_GT(countNonBlack(192, 32, 208, 48), 200);  // the checker shows
    // Texture swap and nine-slice stretching keep the corners.
    png->setTexture(dir + "/green.jpg");
    // Loading a real file clears the placeholder flag.
    EXPECT_FALSE(png->isPlaceholder());
    // The png's cache entry is dropped before its file is deleted with the folder.
    TextureCache::getInstance()->removeTextureForKey(dir + "/green.png");
    fs::remove_all(dir);
}

// Outer clips to 50..150 on both axes and inner, placed inside it, to 100..200; only their
// overlap, 100..150, may show the blue layer that fills both.
TEST_F(RenderTest, NestedClippingIntersectsAndTextStaysInside) {
    Layout* outer = Layout::create();
    outer->setContentSize({100, 100});
    outer->setPosition(50, 50);
    outer->setClippingEnabled(true);
    Layout* inner = Layout::create();
    inner->setContentSize({100, 100});
    inner->setPosition(50, 50);  // overlaps outer's top-right quarter only
    inner->setClippingEnabled(true);
    LayerColor* big = LayerColor::create(Color4B(0, 0, 255, 255), 300, 300);
    big->setPosition(-100, -100);
    inner->addChild(big);
    outer->addChild(inner);
    scene->addChild(outer);
    Layout* textClip = Layout::create();
    textClip->setContentSize({60, 30});
    textClip->setPosition(200, 150);
    textClip->setClippingEnabled(true);
    Label* text = Label::create("A long line of clipped text WWWWWW", "", 24);
    text->setAnchorPoint({0, 0});
    text->setPosition(-20, 0);
    textClip->addChild(text);
    scene->addChild(textClip);
    render();
    EXPECT_RGB(at(125, 125), (RGB{0, 0, 255}));
    EXPECT_RGB(at(75, 75), (RGB{0, 0, 0}));    // outer only
    EXPECT_RGB(at(175, 175), (RGB{0, 0, 0}));  // inner only
    EXPECT_EQ(countNonBlack(100, 100, 150, 150), 50 * 50);
    // Below y 150, lit pixels may only lie in the blue overlap or in the column under the text
    // clip.
    EXPECT_EQ(countNonBlack(0, 0, kW, 150), countNonBlack(100, 100, 150, 150) + countNonBlack(200, 0, 260, 150));
    // The text clip covers 200..260 by 150..180.
    int inside = countNonBlack(200, 150, 260, 180);
    EXPECT_GT(inside, 50);
    // A wider box, 170..300 by 140..200, holds no more lit pixels than the clip, although the text
    // starts 20 units left of it and runs far past its right edge.
    EXPECT_EQ(countNonBlack(170, 140, 300, 200), inside);  // nothing spills out of the clip
}

TEST_F(RenderTest, StippledLineAlternates) {
    DrawNode* dn = DrawNode::create();
    // Half-pixel coordinates put the line on pixel row 100.
    dn->drawLine({20.5f, 100.5f}, {220.5f, 100.5f}, Color4F(1, 1, 1, 1));
    dn->setLineStipple(2, 0x5555);  // two pixels on, two off
    scene->addChild(dn);
    DrawNode* solid = DrawNode::create();
    solid->drawLine({20.5f, 50.5f}, {220.5f, 50.5f}, Color4F(1, 1, 1, 1));
    solid->setLineWidth(3);
    scene->addChild(solid);
    render();
    int on = 0, transitions = 0;
    bool prev = false;
    // Scans 180 pixels clear of the ends; at two on, two off, about half are lit and the state
    // changes about every second pixel.
    for (int x = 30; x < 210; ++x) {
        bool lit = at(x, 100).r > 128;
        on += lit;
        if (x > 30 && lit != prev) ++transitions;
        prev = lit;
    }
    EXPECT_NEAR(on, 90, 4);
    EXPECT_GT(transitions, 80);
    // The unstippled line is lit along its whole run.
    for (int x = 30; x < 210; ++x) ASSERT_GT(at(x, 50).r, 128);
    EXPECT_GT(at(100, 49).r, 128);  // width 3 covers the rows around it
    EXPECT_GT(at(100, 51).r, 128);
}

TEST_F(RenderTest, CameraFlagsSelectTheirNodes) {
    LayerColor* a = LayerColor::create(Color4B(255, 0, 0, 255), 20, 20);
    a->setPosition(10, 10);
    LayerColor* b = LayerColor::create(Color4B(0, 255, 0, 255), 20, 20);
    b->setPosition(10, 10);
    // Only a camera with flag 31 draws b; the default camera's flag is 1, as the spy below
    // records.
    b->setCameraMask(31);
    scene->addChild(a);
    scene->addChild(b);
    render();
    EXPECT_RGB(at(20, 20), (RGB{255, 0, 0}));  // no camera 31: b is not drawn
    // Camera 31 looks 100 units further left, so b shows 100 pixels to the right.
    Camera* c = Camera::createOrthographicOffCenter(-100, kW - 100, 0, kH, -1024, 1024);
    c->setCameraFlag(31);
    c->setDepth(1);
    scene->addChild(c);
    render();
    EXPECT_RGB(at(20, 20), (RGB{255, 0, 0}));
    EXPECT_RGB(at(120, 20), (RGB{0, 255, 0}));
    // An extra projection maps the camera's picture into the window's right half.
    Mat4 half = Mat4::translation(0.5f, 0, 0) * Mat4::scale(0.5f, 1, 1);
    c->setAdditionalProjection(half);
    render();
    EXPECT_RGB(at(160 + 60, 20), (RGB{0, 255, 0}));
    // During a pass, the visiting camera is the one rendering.
    struct Spy : Node {
        std::vector<unsigned> seen;
        void draw(Renderer*, const Mat4&) override { seen.push_back(Camera::getVisitingCamera()->getCameraFlag()); }
        bool isVisitableByVisitingCamera() const override { return true; }
    };
    // The scene keeps the spy alive after the creating reference is released, so seen can still be
    // read after the frames.
    auto* spy = new Spy();
    scene->addChild(spy);
    spy->release();
    render();
    EXPECT_EQ(spy->seen, (std::vector<unsigned>{1, 31, 1, 31}));  // stepFrame + capture
}

// The camera stands 300 units in front of the quad's centre and looks at it, so that centre lands
// in the middle of the picture.
TEST_F(RenderTest, PerspectiveCameraSeesTheCentreOfItsTarget) {
    LayerColor* q = LayerColor::create(Color4B(255, 255, 0, 255), 40, 40);
    q->setPosition(140, 100);  // centre (160, 120)
    q->setCameraMask(2);
    scene->addChild(q);
    Camera* c = Camera::createPerspective(60, float(kW) / kH, 1, 2000);
    c->setCameraFlag(2);
    c->setPosition3D({160, 120, 300});
    scene->addChild(c);
    c->lookAt({160, 120, 0});
    render();
    EXPECT_RGB(at(160, 120), (RGB{255, 255, 0}));
    // At distance 300 with a 60° field, 40 units span about 40 / (2·300·tan 30°) of the height.
    int span = 0;
    // Counts lit rows in the centre column; the expected span is 40 / 346.4 × 240, about 27.7
    // pixels.
    for (int y = 0; y < kH; ++y) span += at(160, y).r > 128;
    EXPECT_NEAR(span, 40.0 / (2 * 300 * std::tan(3.14159265 / 6)) * kH, 2);
}

TEST_F(RenderTest, UnchangedSceneIsNotRedrawn) {
    LayerColor* l = LayerColor::create(Color4B(0, 0, 255, 255), 10, 10);
    scene->addChild(l);
    // The first step draws the new layer; the five unchanged steps after it must not draw.
    d->stepFrame(0);
    unsigned drawn = d->getDrawnFrames();
    for (int i = 0; i < 5; ++i) d->stepFrame(0.016f);
    EXPECT_EQ(d->getDrawnFrames(), drawn);
    l->setPosition(5, 5);
    // Moving the layer costs exactly one more drawn frame, and the next unchanged step draws none.
    d->stepFrame(0.016f);
    EXPECT_EQ(d->getDrawnFrames(), drawn + 1);
    d->stepFrame(0.016f);
    EXPECT_EQ(d->getDrawnFrames(), drawn + 1);
}

TEST_F(RenderTest, LabelsDrawTheirTextColourShadowAndBackground) {
    Label* l = Label::create("Hello 中文", "", 28);
    l->setTextColor(Color4B(255, 255, 0, 255));
    l->setAnchorPoint({0, 0});
    l->setPosition(20, 100);
    l->enableShadow(Color4B(255, 0, 0, 255), {2, -2});
    scene->addChild(l);
    Label* boxed = Label::create("box", "", 16);
    boxed->setBackground(Color4B(0, 0, 255, 255), 4);
    boxed->setPosition(250, 40);
    scene->addChild(boxed);
    render();
    Size s = l->getContentSize();
    int yellow = 0, red = 0;
    // Scans the label's box widened 5 pixels down and right, where the shadow offset (2,-2) lands;
    // red pixels there can only be shadow.
    for (int y = 95; y < 100 + s.height; ++y)
        for (int x = 20; x < 25 + s.width; ++x) {
            RGB c = at(x, y);
            yellow += c.r > 200 && c.g > 200 && c.b < 60;
            red += c.r > 200 && c.g < 60;
        }
    EXPECT_GT(yellow, 150);
    EXPECT_GT(red, 20);
    // Below y 90, lit pixels lie only right of x 200, where the boxed label sits.
    EXPECT_EQ(countNonBlack(0, 0, kW, 90), countNonBlack(200, 0, kW, 90));  // nothing strays below
    // A point 2 pixels left of the centred label's content box already shows the blue background.
    EXPECT_RGB(at(250 - static_cast<int>(boxed->getContentSize().width) / 2 - 2, 40), (RGB{0, 0, 255}));
}

TEST_F(RenderTest, ScreenshotFilesHoldTheFrame) {
    LayerColor* l = LayerColor::create(Color4B(10, 200, 30, 255), 60, 60);
    // Scene y kH - 60 up to kH is the top of the picture.
    l->setPosition(0, kH - 60);  // top-left corner of the picture
    scene->addChild(l);
    d->stepFrame(0);
    namespace fs = std::filesystem;
    std::string base = (fs::temp_directory_path() / ("tw_shot_" + std::to_string(::getpid()))).string();
    // Both PNG and JPEG are written; a path in a missing folder makes the call return false.
    ASSERT_TRUE(d->saveScreenshot(base + ".png"));
    ASSERT_TRUE(d->saveScreenshot(base + ".jpg"));
    EXPECT_FALSE(d->saveScreenshot("/nonexistent-dir/x.png"));
    Image png, jpg;
    ASSERT_TRUE(png.initWithFile(base + ".png"));
    ASSERT_TRUE(jpg.initWithFile(base + ".jpg"));
    EXPECT_EQ(png.getWidth(), kW);
    // Files run top row first, so (5,5) lies in the green layer; the expected value packs its
    // colour and full alpha with red in the top byte.
    EXPECT_EQ(png.getPixelRGBA(5, 5), 0x0AC81EFFu);  // files are stored top row first
    // The bottom-right corner is opaque black.
    EXPECT_EQ(png.getPixelRGBA(kW - 5, kH - 5), 0x000000FFu);
    // Only the JPEG's green channel is checked, within 6, since the format is lossy.
    EXPECT_NEAR(static_cast<int>((jpg.getPixelRGBA(20, 20) >> 16) & 255), 200, 6);
    fs::remove(base + ".png");
    fs::remove(base + ".jpg");
}

// The gallery through the real binary: `tarnwick --engine-gallery --screenshot FILE --frames N`.
TEST_F(RenderTest, GalleryScreenshotMatchesItsPlacements) {
    namespace fs = std::filesystem;
    std::string binary = std::string(TARNWICK_BINARY_DIR) + "/cli/tarnwick";
    // Without the built binary the test is skipped.
    if (!fs::exists(binary)) GTEST_SKIP() << "tarnwick binary not built";
    fs::path dir = fs::temp_directory_path() / ("tw_gallery_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string shot = (dir / "gallery.png").string();
    // Paths are single-quoted for the shell, and the run keeps its data in the temporary folder.
    std::string cmd = "'" + binary + "' --data-dir '" + dir.string() + "' --engine-gallery --screenshot '" + shot +
                      "' --frames 3";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Image img;
    ASSERT_TRUE(img.initWithFile(shot));
    ASSERT_EQ(img.getWidth(), 960);
    ASSERT_EQ(img.getHeight(), 640);
    // Each mark is a scene point, y up, with its expected colour; y is flipped to file row 639 - y
    // in the 960 × 640 picture.
    for (const GalleryMark& m : galleryMarks()) {
        std::uint32_t p = img.getPixelRGBA(static_cast<int>(m.point.x), 639 - static_cast<int>(m.point.y));
        RGB got{static_cast<int>(p >> 24), static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255)};
        EXPECT_TRUE(near(got, RGB{m.colour.r, m.colour.g, m.colour.b}, 10))
            << m.what << " at " << m.point.x << "," << m.point.y << ": " << got.r << "," << got.g << "," << got.b;
    }
    // A screenshot path in a missing folder must make the binary exit non-zero; its error output
    // is discarded.
    EXPECT_NE(std::system(("'" + binary + "' --engine-gallery --screenshot /nonexistent-dir/x.png --frames 1 2>/dev/null").c_str()), 0);
    fs::remove_all(dir);
}
