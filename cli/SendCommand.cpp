// tarnwick send HOST PORT --patient ID | --series ID | PATH...: C-STORE to a node.
#include "archive/dicomDB.h"
#include "cli/Command.h"
#include "framework/UIJson.h"
#include "network/netSettings.h"
#include "network/toolkitMessages.h"
#include "toolkit/dcmNet.h"

#include <cstdio>
#include <memory>

namespace {

// Target node, archive selectors, AE titles and loose paths from the command line.
struct Options {
    std::string host;
    int port = 0;
    std::string patient, series, called, aet;
    std::vector<std::string> paths;
};

// The archive folders of a patient or a series (row ID or the hospital's ID / UID).
bool archiveFolders(const Options& o, std::vector<std::string>& out, std::string& reason) {
    // When creation fails, reason carries the cause and the caller reports it.
    dicomDB* db = dicomDB::create(&reason);
    if (!db) return false;
    // --series takes precedence when set; the option exclusions keep the two selectors apart.
    const bool ok = o.series.empty() ? db->patientSeriesFolders(o.patient, out, &reason)
                                     : db->seriesFolders(o.series, out, &reason);
    // The database is closed and released whatever the query returned.
    db->close();
    db->release();
    return ok;
}

// Gathers the targets, then sends them one at a time, pumping the toolkit's messages for progress
// and outcome. Sums the accepted and rejected file counts across all targets.
int runSend(const Options& o) {
    // Starts from the paths. The exclusions keep them empty when --patient or --series is given,
    // so the archive folders make up the list.
    std::vector<std::string> targets = o.paths;
    if (!o.patient.empty() || !o.series.empty()) {
        std::string reason;
        if (!archiveFolders(o, targets, reason))
            return cli::fail("%s", reason.c_str());
        if (targets.empty()) return cli::fail("nothing in the archive matches");
    }
    if (targets.empty()) return cli::fail("nothing to send: give --patient, --series or paths");

    toolkitMessages messages;
    dcmSDK::dcmSender sender;
    dcmSDK::dcmClientOptions options;
    // Empty titles fall back to the network settings.
    options.callingTitle = o.aet.empty() ? netSettings::localTitle() : o.aet;
    sender.setOptions(options);
    sender.setCalledTitle(o.called.empty() ? netSettings::peerTitle() : o.called);
    std::string port = std::to_string(o.port);
    sender.setIP(o.host.c_str(), port.c_str());
    int sent = 0, failed = 0;
    cli::Progress bar("Sending");
    for (size_t i = 0; i < targets.size(); ++i) {
        // Each target is sent under the identifier i + 1.
        if (!sender.send(static_cast<unsigned>(i + 1), targets[i].c_str())) return cli::fail("cannot start sending");
        bool done = false;
        while (!done) {
            toolkitMessages::Message m;
            // Waits up to 1000 ms for a message. On a timeout, the loop ends only once the sender
            // has stopped sending.
            if (!messages.next(m, 1000)) {
                if (!sender.isSending()) break;
                continue;
            }
            if (m.code == dcmSDK::MSG_SEND_PROGRESS) {
                float v = NSUI::UIJson::getJsonFloat(m.text, "value", 0);
                // Overall fraction: with 4 targets, 50 percent into the second gives (1 + 0.5) / 4
                // = 0.375.
                bar.update((i + v / 100.0) / static_cast<double>(targets.size()));
            } else if (m.code == dcmSDK::MSG_SEND_DONE || m.code == dcmSDK::MSG_SEND_FAILED) {
                done = true;
                if (m.code == dcmSDK::MSG_SEND_FAILED) {
                    // The bar is finished before the failure line so the two do not share a
                    // terminal line.
                    bar.finish();
                    std::fprintf(stderr, "tarnwick: %s: %s\n", targets[i].c_str(),
                                 NSUI::UIJson::getJsonString(m.text, "reason").c_str());
                }
            }
        }
        // Waits for this send to end before reading its counts.
        sender.wait();
        sent += sender.lastSent();
        failed += sender.lastFailed();
    }
    bar.finish();
    std::printf("sent %d files, %d not accepted\n", sent, failed);
    // Sending zero files also counts as a failure, even when none were rejected.
    if (failed > 0 || sent == 0) return cli::fail("%d files were not accepted", failed);
    return 0;
}

cli::Registration reg("send", "Send a patient, a series or files to a DICOM node", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("HOST", o->host, "Address of the node")->required();
    cmd.add_option("PORT", o->port, "DICOM port of the node")->required()->check(CLI::Range(1, 65535));
    auto* patient = cmd.add_option("--patient", o->patient, "A patient of the archive (row ID or patient ID)");
    auto* series = cmd.add_option("--series", o->series, "A series of the archive (row ID or series UID)");
    auto* paths = cmd.add_option("PATH", o->paths, "Files or folders");
    // The patient, series and paths sources are mutually exclusive; the parser rejects any
    // combination.
    patient->excludes(series)->excludes(paths);
    series->excludes(paths);
    cmd.add_option("--called", o->called, "The node's AE title (default: the setting dicomPeerTitle, TARNWICK)");
    cmd.add_option("--aet", o->aet, "Our AE title (default: the setting, TARNWICK)");
    return [o]() -> int { return runSend(*o); };
});

}  // namespace
