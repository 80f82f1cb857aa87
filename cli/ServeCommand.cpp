// tarnwick serve: the receiving DICOM server, headless, filing into the archive until
// SIGINT or SIGTERM.
#include "archive/ArchiveRecovery.h"
#include "archive/dicomDB.h"
#include "cli/Command.h"
#include "cli/Printable.h"
#include "network/netSettings.h"
#include "network/toolkitMessages.h"
#include "toolkit/dcmNet.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace {

struct Options {
    int port = 0;
    std::string aet;
    std::string address;
    bool addressGiven = false;
};

int runServe(const Options& o) {
    std::string port = o.port > 0 ? std::to_string(o.port) : netSettings::localPort();
    std::string aet = o.aet.empty() ? netSettings::localTitle() : o.aet;
    std::string address = o.addressGiven ? o.address : netSettings::localAddress();

    // Signals are taken by sigwait below, not by a handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::string dbError;
    dicomDB* db = dicomDB::create(&dbError);
    if (!db) return cli::fail("%s", dbError.c_str());
    // Files an earlier run received but never indexed get their rows before new ones come.
    if (const int filed = fileUnindexedFiles(db); filed > 0)
        std::fprintf(stderr, "tarnwick: filed %d archive file%s that had no row\n", filed, filed == 1 ? "" : "s");

    std::mutex printLock;
    int stored = 0, duplicates = 0, failed = 0;
    toolkitMessages messages;
    messages.stored = [&](dcmSDK::DCM_MESSAGE* rec) {
        bool inserted = false;
        bool ok = db->storeRecord(*rec, &inserted, nullptr);
        std::lock_guard<std::mutex> g(printLock);
        if (!ok) {
            ++failed;
            std::fprintf(stderr, "tarnwick: not indexed: %s%s\n", cli::printable(rec->folder).c_str(),
                         cli::printable(rec->fileName).c_str());
        } else {
            inserted ? ++stored : ++duplicates;
            std::printf("%s %s %s %s%s\n", inserted ? "stored" : "already archived",
                        cli::printable(rec->patientName).c_str(), cli::printable(rec->modality).c_str(),
                        cli::printable(rec->folder).c_str(), cli::printable(rec->fileName).c_str());
            std::fflush(stdout);
        }
        delete rec;
    };

    dcmSDK::dcmServer server;
    server.setPort(address.c_str(), port.c_str(), aet.c_str());
    server.setRoot(db->getRoot().c_str());
    if (netSettings::acceptKnownCallersOnly()) {
        std::vector<dcmNodeRecord> nodes;
        db->loadNeighbors(nodes);
        std::vector<std::string> titles;
        for (const auto& n : nodes) titles.push_back(n.name);
        titles.push_back("");  // an empty list would accept anybody
        server.setAcceptedCallingTitles(titles);
    }
    db->setServer(&server);
    if (!server.BeginDicomServer()) {
        db->close();
        db->release();
        return cli::fail("cannot listen on %s port %s", address.empty() ? "every interface," : address.c_str(),
                         port.c_str());
    }
    std::fprintf(stderr, "tarnwick: serving %s on %s port %s into %s (Ctrl-C stops)\n", aet.c_str(),
                 address.empty() || address == "0.0.0.0" ? "every interface," : address.c_str(), port.c_str(),
                 db->getRoot().c_str());
    int sig = 0;
    sigwait(&set, &sig);
    server.StopDicomServer();
    db->setServer(nullptr);
    db->close();
    db->release();
    std::printf("received %d new files, %d already archived, %d refused, %d not indexed\n", stored, duplicates,
                static_cast<int>(server.refusedCount()), failed);
    return failed == 0 ? 0 : 1;
}

cli::Registration reg("serve", "Receive DICOM files from other nodes into the archive", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("--port", o->port, "Port to listen on (default: the setting, 4587)")->check(CLI::Range(1, 65535));
    cmd.add_option("--aet", o->aet, "Our AE title (default: the setting, TARNWICK)");
    auto* address = cmd.add_option("--address", o->address,
                   "Address to listen on, 0.0.0.0 for every interface (default: the setting, every interface)")
        ->check(CLI::ValidIPV4);
    return [o, address]() -> int {
        o->addressGiven = address->count() > 0;
        return runServe(*o);
    };
});

}  // namespace
