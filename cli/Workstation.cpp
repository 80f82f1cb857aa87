#include "cli/Workstation.h"

#include "cli/Command.h"

#include <cstdio>

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options) {
    app.add_option("--screenshot", options.screenshot, "Save the last rendered frame to FILE and exit")
        ->type_name("FILE");
    app.add_option("--frames", options.frames, "Frames to render before --screenshot")->type_name("N");
}

int runWorkstation(int, char**, const WorkstationOptions&) {
    std::printf("The workstation window is not built yet. Headless commands:\n");
    for (auto& c : cli::commands()) std::printf("  tarnwick %-8s %s\n", c.name.c_str(), c.description.c_str());
    std::printf("Run 'tarnwick --help' or 'tarnwick COMMAND --help' for details.\n");
    return 0;
}
