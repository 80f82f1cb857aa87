// Entry point of the `tarnwick` binary: the workstation with no command, a headless
// command otherwise.
#include "cli/Command.h"
#include "cli/ManPage.h"
#include "cli/Workstation.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "toolkit/Version.h"

#include <cstdio>
#include <map>

#ifndef TARNWICK_VERSION
// The version used when the build does not define TARNWICK_VERSION.
#define TARNWICK_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    CLI::App app{"Tarnwick: a DICOM workstation. Run without a command to open the workstation."};
    app.name("tarnwick");
    app.set_version_flag("--version", std::string("tarnwick ") + TARNWICK_VERSION + " (built with " +
                                          dcmSDK::toolkitVersion() + ")");
    // The manual page and bash completion, written from this very definition (hidden).
    bool manPage = false, completion = false;
    // The empty group hides both flags from --help.
    app.add_flag("--man-page", manPage)->group("");
    app.add_flag("--bash-completion", completion)->group("");
    std::string dataDir;
    bool verbose = false;
    app.add_option("--data-dir", dataDir, "Folder for the archive, caches and settings")->type_name("DIR");
    app.add_flag("-v,--verbose", verbose, "Log progress and diagnostics on stderr");
    // Zero subcommands is allowed, and means the workstation; more than one is refused.
    app.require_subcommand(0, 1);

    WorkstationOptions workstation;
    addWorkstationOptions(app, workstation);

    // Each subcommand's setup runs before parsing, so its options are bound when parse fills them;
    // the runner it returns is looked up by the subcommand pointer.
    std::map<CLI::App*, cli::Runner> runners;
    for (auto& info : cli::commands()) {
        CLI::App* sub = app.add_subcommand(info.name, info.description);
        runners[sub] = info.setup(*sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error. Help and version give 0, and every parse
        // error is mapped to exit code 2.
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    // These are answered before the data folder and log level are applied, and before any command
    // runs.
    if (manPage || completion) {
        std::fputs((manPage ? cli::manPage(app, TARNWICK_VERSION,
                                           "DICOM workstation: local archive, viewer and DICOM network node")
                            : cli::bashCompletion(app))
                       .c_str(),
                   stdout);
        return 0;
    }
    // The data folder is set before any command or the workstation touches the archive, caches or
    // settings.
    if (!dataDir.empty()) engine::setWritablePath(dataDir);
    // Commands and the workstation alike print only errors unless asked for more.
    engine::setLogLevel(verbose ? engine::LogLevel::Info : engine::LogLevel::Error);
    // Only the one subcommand that was parsed runs; with none, the workstation opens.
    for (auto& [sub, run] : runners) {
        if (sub->parsed()) return run();
    }
    return runWorkstation(argc, argv, workstation);
}
