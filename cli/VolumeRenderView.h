// The volume-rendering views of `tarnwick render` (--view vr|mip) and their own options.
#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// Adds --zoom and --quality to the render command; --view vr|mip uses them.
void addVolumeRenderOptions(CLI::App& cmd);

}  // namespace cli
