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
    p->excludes(s);
    s->excludes(p);
    cmd.require_option(1);
    return [o]() -> int {
        dicomDB* db = dicomDB::create();
        if (!db) return cli::fail("cannot open the archive database");
        int rc = 0;
        if (!o->patient.empty()) {
            if (!db->deletePatient(o->patient)) rc = cli::fail("cannot delete patient %s (no such patient?)", o->patient.c_str());
        } else if (!db->deleteSeries(o->series)) {
            rc = cli::fail("cannot delete series %s (no such series?)", o->series.c_str());
        }
        db->close();
        db->release();
        if (rc == 0) std::printf("deleted\n");
        return rc;
    };
});

}  // namespace
