// `tarnwick tags FILE [--json]`: the tag list of a DICOM file.
#include "cli/Command.h"
#include "cli/Printable.h"
#include "engine/Log.h"
#include "toolkit/dcmSDK.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

struct TagsOptions {
    std::string file;
    bool json = false;
};

nlohmann::json toJson(const std::vector<dcmSDK::TagNode>& nodes) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& n : nodes) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04X,%04X)", n.group, n.element);
        nlohmann::json obj = {{"tag", tag}, {"name", n.description}, {"vr", n.vr}, {"value", n.value}};
        if (n.vr == "SQ") {
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : n.items) items.push_back(toJson(item));
            obj["items"] = std::move(items);
        }
        array.push_back(std::move(obj));
    }
    return array;
}

int runTags(const TagsOptions& o) {
    dcmSDK::setLogCallback([](const char* text) { engine::log("%s", text); });
    dcmSDK::dcmReadTag reader;
    if (!reader.setFile(o.file.c_str())) {
        // The reader keeps the toolkit's reason; the tag list does not.
        dcmSDK::dcmReader why;
        why.setFile(o.file.c_str());
        return cli::fail("cannot read DICOM file %s: %s", o.file.c_str(),
                         why.lastError().empty() ? "not a DICOM file" : why.lastError().c_str());
    }
    if (o.json) {
        std::string text = toJson(reader.getTagTree()).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
        return 0;
    }
    int count = 0;
    dcmSDK::DicomTags** list = reader.getTagList(count);
    for (int i = 0; i < count; ++i) {
        const dcmSDK::DicomTags& t = *list[i];
        std::printf("%-*s%-*s %-36s %s\n", t.depth * 2, "", 13 + t.depth, t.tag.c_str(), t.description.c_str(),
                    cli::printable(t.value).c_str());
    }
    return 0;
}

cli::Registration reg("tags", "Print the tag list of a DICOM file", [](CLI::App& cmd) -> cli::Runner {
    auto opts = std::make_shared<TagsOptions>();
    cmd.add_option("FILE", opts->file, "DICOM file")->required();
    cmd.add_flag("--json", opts->json, "Print a JSON array of {tag, name, vr, value, items}");
    return [opts]() { return runTags(*opts); };
});

}  // namespace
