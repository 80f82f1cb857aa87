// The workstation window, started when `tarnwick` runs without a command.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

struct WorkstationOptions {
    std::string screenshot;  // capture the last frame to this file and exit
    int frames = 0;          // frames to render before the capture
    bool gallery = false;    // show the engine's widget gallery instead of the workstation
    std::string open;        // a series folder shown in one render window
    bool mpr = false;        // with --open: axial, sagittal and coronal windows with cross lines
    std::string play;        // run this play script against the window and exit with its result
};

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options);
int runWorkstation(int argc, char** argv, const WorkstationOptions& options);
