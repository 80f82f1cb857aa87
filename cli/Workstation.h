// The workstation window, started when `tarnwick` runs without a command.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

struct WorkstationOptions {
    std::string screenshot;  // capture the last frame to this file and exit
    int frames = 0;          // frames to render before the capture
    bool gallery = false;    // show the engine's widget gallery instead of the workstation
    std::string galleryPage = "engine";  // the gallery page: "engine" or "controls"
    std::string windowSize;  // "WxH": a window of that size (captures); "" = the desktop's
    std::string open;        // a series folder shown in one render window
    bool mpr = false;        // with --open: axial, sagittal and coronal windows with cross lines
    std::string layout;      // with --open: a layout of views ("compare2d", "browser2d", "mpr3d", "mpr", "mpr2")
    bool viewer = false;     // with --open: the reading screen (tools, series strip, menus) around the views
    std::string play;        // run this play script against the window and exit with its result
    std::string path;        // a file or folder to open, as the desktop asks (openRequest)
};

void addWorkstationOptions(CLI::App& app, WorkstationOptions& options);
int runWorkstation(int argc, char** argv, const WorkstationOptions& options);
