// tarnwick list [--patient ID] : the archive's patients, or one patient's studies and series.
#include "app/AppConfig.h"
#include "archive/ExampleData.h"
#include "archive/dicomDB.h"
#include "cli/Command.h"
#include "cli/Printable.h"
#include "engine/Ref.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

// An empty patient ID lists all patients. A non-empty one lists that patient's studies and series.
struct Options {
    std::string patient;
    bool json = false;
};

// Keys for the data model's columns, by index. Patient rows have 11 columns, 0 to 10.
const char* const kPatientKeys[] = {"id",         "patientIDHospital", "name",    "birthday", "sex",   "updateTime",
                                    "studyDesc",  "path",              "studies", "series",   "images"};
// Index 0 matches the "study" marker in column 0 of a study row. The JSON loop writes keys from
// index 1 on.
const char* const kStudyKeys[] = {"kind", "id", "patientID", "studyIDHospital", "date", "studyDesc"};
const char* const kSeriesKeys[] = {"id",      "patientID", "dateTime",    "seriesDesc", "path",     "images",
                                   "columns", "rows",      "institution", "modality",   "exposure", "seriesNumber"};

// Indented JSON. Invalid UTF-8 is replaced rather than throwing.
std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Queries every patient row into a data model, then prints all 11 columns as JSON objects or a
// fixed-width table.
int listPatients(dicomDB* db, bool json) {
    NSUI::NSDBDataModel m;
    if (!db->queryPatients(&m)) return cli::fail("cannot read the archive database");
    if (json) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (int r = 0; r < m.rowCount(); ++r) {
            nlohmann::ordered_json row;
            for (int c = 0; c < 11; ++c) row[kPatientKeys[c]] = m.getText(r, c);
            rows.push_back(row);
        }
        std::printf("%s\n", dump(rows).c_str());
        return 0;
    }
    // Texts come from files and peers: control characters are shown, not sent to the terminal.
    auto text = [&](int r, int c) { return cli::printable(m.getText(r, c)); };
    // The table shows columns 0 to 5 and 8 to 10. studyDesc and path (columns 6 and 7) appear only
    // in the JSON.
    std::printf("%-6s %-20s %-28s %-10s %-3s %-19s %7s %6s %7s\n", "ID", "PATIENT ID", "NAME", "BIRTHDAY", "SEX",
                "UPDATED", "STUDIES", "SERIES", "IMAGES");
    for (int r = 0; r < m.rowCount(); ++r) {
        std::printf("%-6s %-20s %-28s %-10s %-3s %-19s %7s %6s %7s\n", text(r, 0).c_str(), text(r, 1).c_str(),
                    text(r, 2).c_str(), text(r, 3).c_str(), text(r, 4).c_str(), text(r, 5).c_str(),
                    text(r, 8).c_str(), text(r, 9).c_str(), text(r, 10).c_str());
    }
    return 0;
}

// The existence check comes first, so an unknown ID gets its own message rather than an empty
// list. The query gives one flat list: a study row (column 0 is "study" and it has 6 columns)
// followed by the series rows that belong to it.
int listStudies(dicomDB* db, const std::string& patient, bool json) {
    if (!db->patientExists(patient)) return cli::fail("no patient with ID %s", patient.c_str());
    NSUI::NSDBDataModel m;
    if (!db->queryStudies(patient, &m)) return cli::fail("cannot read the archive database");
    if (json) {
        nlohmann::ordered_json studies = nlohmann::ordered_json::array();
        for (int r = 0; r < m.rowCount(); ++r) {
            // Each study opens a new JSON object with an empty series array. The series rows after
            // it are appended to the last study. In JSON, series rows that come before any study
            // are dropped.
            if (m.getText(r, 0) == "study" && m.columnCount(r) == 6) {
                nlohmann::ordered_json s;
                for (int c = 1; c < 6; ++c) s[kStudyKeys[c]] = m.getText(r, c);
                s["series"] = nlohmann::ordered_json::array();
                studies.push_back(s);
            } else if (!studies.empty()) {
                nlohmann::ordered_json s;
                // Series rows map all 12 columns to kSeriesKeys.
                for (int c = 0; c < 12; ++c) s[kSeriesKeys[c]] = m.getText(r, c);
                studies.back()["series"].push_back(s);
            }
        }
        std::printf("%s\n", dump(studies).c_str());
        return 0;
    }
    auto text = [&](int r, int c) { return cli::printable(m.getText(r, c)); };
    for (int r = 0; r < m.rowCount(); ++r) {
        if (m.getText(r, 0) == "study" && m.columnCount(r) == 6) {
            // Prints the row ID, the hospital study ID, the date and the description (columns 1,
            // 3, 4 and 5).
            std::printf("study %s  %s  %s  %s\n", text(r, 1).c_str(), text(r, 3).c_str(),
                        text(r, 4).c_str(), text(r, 5).c_str());
        } else {
            // Prints the series fields id, modality, images, columns×rows, dateTime, seriesDesc
            // and exposure, then "#" and the series number (columns 0, 9, 5, 6, 7, 2, 3, 10, 11).
            std::printf("  series %-6s %-8s %4s images %sx%s  %s  %s  %s  #%s\n", text(r, 0).c_str(),
                        text(r, 9).c_str(), text(r, 5).c_str(), text(r, 6).c_str(),
                        text(r, 7).c_str(), text(r, 2).c_str(), text(r, 3).c_str(),
                        text(r, 10).c_str(), text(r, 11).c_str());
        }
    }
    return 0;
}

cli::Registration reg("list", "List the archive's patients, or one patient's studies and series", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_option("--patient", o->patient, "Patient row ID (as listed) whose studies and series to list");
    cmd.add_flag("--json", o->json, "Print JSON");
    return [o]() -> int {
        // A first start like the workstation's: the first-run settings, then the example
        // study for a new user, so both show the same archive.
        if (!getAppConfig()) return cli::fail("cannot set up the data folder");
        std::string dbError;
        dicomDB* db = dicomDB::create(&dbError);
        if (!db) {
            destroyAppConfig();
            return cli::fail("%s", dbError.c_str());
        }
        // The notice goes to stderr, and only when stderr is a terminal, so scripted use sees no
        // extra output.
        if (exampleData::installOnFirstStart(db, exampleData::findArchive()) == exampleData::Install::Installed &&
            cli::stderrIsTerminal())
            std::fprintf(stderr, "tarnwick: added the example study for a new archive\n");
        int rc = o->patient.empty() ? listPatients(db, o->json) : listStudies(db, o->patient, o->json);
        // The database is closed and released before the configuration is destroyed, whatever the
        // listing returned.
        db->close();
        db->release();
        destroyAppConfig();
        return rc;
    };
});

}  // namespace
