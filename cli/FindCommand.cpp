// tarnwick find HOST PORT --name PATTERN | --study UID: study-root queries of an archive.
#include "cli/Command.h"
#include "network/dcmQueryRecords.h"
#include "network/netSettings.h"
#include "network/toolkitMessages.h"
#include "toolkit/dcmNet.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

// --name and --study exclude each other, and the runner rejects the case where neither is given.
struct Options {
    std::string host;
    int port = 0;
    std::string name, study, called, aet;
    bool json = false;
};

// Runs queued queries until none is left; dumps go to the records.
struct Search {
    // Each query is queued here; drain() waits for the queue and then reads the results from
    // messages.
    dcmSDK::dcmFind find;
    toolkitMessages messages;
    std::vector<dcmStudyRecord> studies;
    std::vector<dcmSeriesRecord> series;
    // Holds the text of the last failure message read; once it is non-empty, no further study
    // queries are queued.
    std::string error;

    void drain() {
        // drain() waits until the queued queries are done, then reads with a zero timeout, so the
        // loop ends as soon as no message is left.
        find.wait();
        toolkitMessages::Message m;
        while (messages.next(m, 0)) {
            if (m.code == dcmSDK::MSG_FIND_FAILED) error = m.text;
            if (m.code != dcmSDK::MSG_FIND_ITEM) continue;
            dcmStudyRecord st;
            dcmSeriesRecord se;
            // Each item is tried as a series first and then as a study; text that parses as
            // neither is dropped.
            if (dcmQueryRecords::parseSeries(m.text, se))
                series.push_back(se);
            else if (dcmQueryRecords::parseStudy(m.text, st))
                studies.push_back(st);
        }
    }
};

int runFind(const Options& o) {
    Search s;
    dcmSDK::dcmClientOptions options;
    options.callingTitle = o.aet.empty() ? netSettings::localTitle() : o.aet;
    s.find.setOptions(options);
    std::string port = std::to_string(o.port);
    if (!o.name.empty()) {
        // With --name, the name query is drained first so its studies are known, then one
        // findStudyByUID is queued per study to fetch its series.
        s.find.findPatientByName(o.host.c_str(), port.c_str(), "", o.called.c_str(), o.name.c_str());
        s.drain();
        for (size_t i = 0; i < s.studies.size() && s.error.empty(); ++i)
            s.find.findStudyByUID(o.host.c_str(), port.c_str(), "", o.called.c_str(), s.studies[i].studyUID.c_str());
    } else {
        // With --study, one query is made; its series are also printed as a flat list below.
        s.find.findStudyByUID(o.host.c_str(), port.c_str(), "", o.called.c_str(), o.study.c_str());
    }
    // This collects the results of the per-study queries, or of the single --study query.
    s.drain();
    // An error from any query discards all results and exits with 1.
    if (!s.error.empty()) return cli::fail("query failed: %s", s.error.c_str());

    if (o.json) {
        nlohmann::ordered_json out;
        nlohmann::ordered_json studies = nlohmann::ordered_json::array();
        for (const auto& r : s.studies) {
            nlohmann::ordered_json series = nlohmann::ordered_json::array();
            for (const auto& e : s.series) {
                // Series are nested under a study by matching studyUID; a series whose study was
                // not returned does not appear in this nesting.
                if (e.studyUID != r.studyUID) continue;
                series.push_back({{"dateTime", e.dateTime}, {"modality", e.modality},
                                  {"seriesDescription", e.seriesDescription}, {"studyUID", e.studyUID},
                                  {"seriesUID", e.seriesUID}, {"seriesNumber", e.seriesNumber},
                                  {"instanceCount", e.instanceCount}});
            }
            studies.push_back({{"dateTime", r.dateTime}, {"institution", r.institution},
                               {"studyDescription", r.studyDescription}, {"patientName", r.patientName},
                               {"patientID", r.patientID}, {"birthDate", r.birthDate}, {"sex", r.sex},
                               {"studyUID", r.studyUID}, {"studyID", r.studyID}, {"series", series}});
        }
        out["studies"] = studies;
        // With --study, every series also appears in a top-level array, whether or not a study
        // record matched it.
        if (o.name.empty()) {
            nlohmann::ordered_json series = nlohmann::ordered_json::array();
            for (const auto& e : s.series)
                series.push_back({{"dateTime", e.dateTime}, {"modality", e.modality},
                                  {"seriesDescription", e.seriesDescription}, {"studyUID", e.studyUID},
                                  {"seriesUID", e.seriesUID}, {"seriesNumber", e.seriesNumber},
                                  {"instanceCount", e.instanceCount}});
            out["series"] = series;
        }
        // The JSON is indented by two spaces; the replace handler substitutes invalid UTF-8
        // instead of throwing.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    for (const auto& r : s.studies) {
        std::printf("study %s  %s  %s  %s  %s\n", r.studyUID.c_str(), r.patientName.c_str(), r.patientID.c_str(),
                    r.dateTime.c_str(), r.studyDescription.c_str());
        for (const auto& e : s.series)
            if (e.studyUID == r.studyUID)
                std::printf("  series %s  %s #%s  %s images  %s\n", e.seriesUID.c_str(), e.modality.c_str(),
                            e.seriesNumber.c_str(), e.instanceCount.c_str(), e.seriesDescription.c_str());
    }
    // In plain-text output the same rule applies: the flat series list is printed only for --study
    // queries.
    if (o.name.empty())
        for (const auto& e : s.series)
            std::printf("series %s  %s #%s  %s images  %s\n", e.seriesUID.c_str(), e.modality.c_str(),
                        e.seriesNumber.c_str(), e.instanceCount.c_str(), e.seriesDescription.c_str());
    // Finding nothing is still a success, so the exit code is 0.
    if (s.studies.empty() && s.series.empty()) std::printf("nothing found\n");
    return 0;
}

cli::Registration reg("find", "Query a DICOM archive for studies and series", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("HOST", o->host, "Address of the archive")->required();
    cmd.add_option("PORT", o->port, "DICOM port of the archive")->required()->check(CLI::Range(1, 65535));
    auto* name = cmd.add_option("--name", o->name, "Patient name pattern (* and ? wildcards)");
    auto* study = cmd.add_option("--study", o->study, "Study instance UID: list its series");
    name->excludes(study);
    cmd.add_option("--called", o->called, "The archive's AE title (default ANY-SCP)");
    cmd.add_option("--aet", o->aet, "Our AE title (default: the setting, TARNWICK)");
    cmd.add_flag("--json", o->json, "Print JSON");
    return [o]() -> int {
        // CLI11 only enforces the exclusivity, so the case where neither option is given, or one
        // is given as an empty value, is caught here.
        if (o->name.empty() && o->study.empty()) return cli::fail("give --name or --study");
        return runFind(*o);
    };
});

}  // namespace
