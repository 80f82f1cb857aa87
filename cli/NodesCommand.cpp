// tarnwick nodes: the known DICOM nodes of the neighbor table.
#include "archive/dicomDB.h"
#include "cli/Command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

// Parsed flag for `nodes`.
struct Options {
    bool json = false;
};

// Opens the archive database, reads the neighbor table and closes the database before printing. A
// load failure returns 1 with the reason the database gave.
cli::Registration reg("nodes", "List the known DICOM nodes", [](CLI::App& cmd) -> cli::Runner {
    auto o = std::make_shared<Options>();
    cmd.add_flag("--json", o->json, "Print JSON");
    return [o]() -> int {
        std::string dbError;
        dicomDB* db = dicomDB::create(&dbError);
        if (!db) return cli::fail("%s", dbError.c_str());
        std::vector<dcmNodeRecord> nodes;
        std::string reason;
        const bool loaded = db->loadNeighbors(nodes, &reason);
        db->close();
        db->release();
        if (!loaded) return cli::fail("cannot list the known nodes: %s", reason.c_str());
        if (o->json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& n : nodes)
                list.push_back({{"name", n.name}, {"ip", n.ip}, {"port", n.port}, {"device", n.device},
                                {"lastSeen", n.lastSeen}, {"appid", n.appid}});
            std::printf("%s\n", list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            // Text lines pad the name to 24 columns and right-align the IP in 15, followed by
            // ":port".
            for (const auto& n : nodes)
                std::printf("%-24s %15s:%-5s device %d  last seen %s\n", n.name.c_str(), n.ip.c_str(), n.port.c_str(),
                            n.device, n.lastSeen.c_str());
            // Only the text form prints a message for an empty table. JSON prints an empty array.
            if (nodes.empty()) std::printf("no known nodes\n");
        }
        return 0;
    };
});

}  // namespace
