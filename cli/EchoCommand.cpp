// tarnwick echo HOST PORT: DICOM verification of one node.
#include "cli/Command.h"
#include "network/netSettings.h"
#include "toolkit/dcmNet.h"

#include <cstdio>
#include <memory>

namespace {

struct Options {
    std::string host;
    int port = 0;
    std::string aet;
    std::string called;
};

cli::Registration reg("echo", "Check that a DICOM node answers (C-ECHO)", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("HOST", o->host, "Address of the node")->required();
    // CLI11 checks the port range before the runner runs, so the default of 0 never reaches the
    // echo.
    cmd.add_option("PORT", o->port, "DICOM port of the node")->required()->check(CLI::Range(1, 65535));
    cmd.add_option("--aet", o->aet, "Our AE title (default: the setting, TARNWICK)");
    cmd.add_option("--called", o->called, "The node's AE title (default: the setting dicomPeerTitle, TARNWICK)");
    return [o]() -> int {
        dcmSDK::dcmEcho echo;
        dcmSDK::dcmClientOptions options;
        // An empty --aet falls back to netSettings::localTitle(), and an empty --called falls back
        // to netSettings::peerTitle().
        options.callingTitle = o->aet.empty() ? netSettings::localTitle() : o->aet;
        echo.setOptions(options);
        echo.setCalledTitle(o->called.empty() ? netSettings::peerTitle() : o->called);
        // A single verification attempt is made; if it fails, the reason goes to stderr and the
        // exit code is 1.
        if (!echo.echoOnce(o->host, o->port)) return cli::fail("%s:%d does not answer", o->host.c_str(), o->port);
        std::printf("%s:%d answered\n", o->host.c_str(), o->port);
        return 0;
    };
});

}  // namespace
