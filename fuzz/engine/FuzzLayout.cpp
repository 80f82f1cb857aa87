// Feeds arbitrary bytes to the layout file parser and, when they parse, builds the node
// tree (without a window: widgets are built, nothing is drawn).
#include "engine/AutoreleasePool.h"
#include "engine/Font.h"
#include "engine/LayoutLoader.h"
#include "engine/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// fontconfig keeps caches for the life of the process: fill them before fuzzing so they are
// not mistaken for leaks of one input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::setLogLevel(engine::LogLevel::Silent);
    if (engine::Font* f = engine::Font::get("", 20)) f->glyph(U'\u4e2d');
    std::atexit(engine::Font::purgeAll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::AutoreleasePool pool;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    engine::LayoutLoader::getInstance()->loadFromString(text, &error);
    return 0;
}
