// tarnwick-service: a stand-in for the workstation's online service (account, updates,
// usage statistics) on this machine or a server of your own.
//
//   tarnwick-service --cert server.pem --key server.key --data DIR [--port N]
//                    [--host ADDRESS] [--updates DIR] [--update-version V] [--latest-version V]
//
// Without --cert and --key it serves plain HTTP, and then only on a loopback address.
// It prints its address and the public key that signs update manifests; set that key as
// the workstation's "update_public_key" and the address as its "service_base_url".
#include "tools/service/ServiceStandIn.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A stand-in for the Tarnwick online service (account, updates, statistics)."};
    standin::Options o;
    o.port = 10443;
    app.add_option("--host", o.host, "address to listen on")->capture_default_str();
    app.add_option("--port", o.port, "port to listen on")->capture_default_str();
    app.add_option("--cert", o.certFile, "PEM certificate of the server");
    app.add_option("--key", o.keyFile, "PEM private key of the server");
    app.add_option("--data", o.dataDir, "folder of the database and the signing key")->required();
    app.add_option("--updates", o.updateDir, "folder whose files are offered as an update");
    app.add_option("--update-version", o.updateVersion, "version of that update")->capture_default_str();
    app.add_option("--latest-version", o.latestVersion, "latest application version announced")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    o.log = [](const std::string& line) { std::printf("%s\n", line.c_str()), std::fflush(stdout); };
    standin::ServiceStandIn service;
    std::string error;
    if (!service.start(o, error)) {
        std::fprintf(stderr, "tarnwick-service: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("listening on %s\nupdate_public_key %s\n", service.baseUrl().c_str(), service.publicKey().c_str());
    std::fflush(stdout);
    while (!gStop) ::pause();
    service.stop();
    return 0;
}
