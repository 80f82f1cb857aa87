// tarnwick delete --patient ID | --series ID : removes rows first, then the files.
#include "archive/dicomDB.h"
#include "cli/Command.h"

#include <cstdio>
#include <memory>

namespace {

struct Options {
    std::string patient;
    std::string series;
};

cli::Registration reg("delete", "Delete a patient or a series from the archive", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    auto* p = cmd.add_option("--patient", o->patient, "Patient row ID (as listed)");
    auto* s = cmd.add_option("--series", o->series, "Series row ID (as listed)");
    // Excluding in both directions, together with require_option(1), means exactly one of
    // --patient and --series must be given.
    p->excludes(s);
    s->excludes(p);
    cmd.require_option(1);
    return [o]() -> int {
        std::string dbError;
        dicomDB* db = dicomDB::create(&dbError);
        if (!db) return cli::fail("%s", dbError.c_str());
        std::string reason;
        // A non-empty patient ID takes precedence; otherwise the series ID is used. The reason
        // string is filled in when deletion fails.
        const bool deleted = !o->patient.empty() ? db->deletePatient(o->patient, &reason)
                                                 : db->deleteSeries(o->series, &reason);
        // The database is closed and released before the result is checked, so both the success
        // and failure paths give it up.
        db->close();
        db->release();
        // The message names the kind of row using the same emptiness test that chose which
        // deletion to run.
        if (!deleted) return cli::fail("cannot delete %s %s: %s", o->patient.empty() ? "series" : "patient",
                                       o->patient.empty() ? o->series.c_str() : o->patient.c_str(), reason.c_str());
        std::printf("deleted\n");
        return 0;
    };
});

}  // namespace
