// tarnwick config get KEY | set KEY VALUE | unset KEY | list [--json]
//
// Reads and writes the workstation's settings store (decoded), so that a server machine
// can be configured without a display. The workstation reads the settings at its next start.
#include "app/AppConfig.h"
#include "cli/Command.h"
#include "engine/UserDefault.h"
#include "framework/UILocalConfig.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

struct Options {
    std::string key;
    std::string value;
    bool json = false;
};

using NSUI::UILocalConfig;

// Writes the settings file now: 0, or 1 with the file named. The store is dropped after a
// failed write, so that its last try (which fails as well) comes before the reason.
int writeSettings() {
    engine::UserDefault* store = engine::UserDefault::getInstance();
    if (store->flush()) return 0;
    const std::string path = store->getFilePath();
    engine::UserDefault::destroyInstance();
    return cli::fail("could not write the settings file %s", path.c_str());
}

cli::Registration reg("config", "Read and write the workstation's settings", [](CLI::App& cmd) -> cli::Runner {
    auto opts = std::make_shared<Options>();
    cmd.require_subcommand(1, 1);
    cmd.footer("Settings in use include app_identifier, app_install_time, dicomServerIP, dicomServerPort,\n"
               "dicomServerTitle and service_base_url (the online services' https:// address;\n"
               "empty, the default, keeps them off), service_ca_file and update_public_key.");

    CLI::App* get = cmd.add_subcommand("get", "Print the value of a setting");
    get->add_option("KEY", opts->key, "Setting name")->required();
    CLI::App* set = cmd.add_subcommand("set", "Store a setting");
    set->add_option("KEY", opts->key, "Setting name")->required();
    set->add_option("VALUE", opts->value, "Value (may be empty)")->required();
    CLI::App* unset = cmd.add_subcommand("unset", "Remove a setting");
    unset->add_option("KEY", opts->key, "Setting name")->required();
    CLI::App* list = cmd.add_subcommand("list", "Print every setting");
    list->add_flag("--json", opts->json, "Print a JSON object");

    return [opts, get, set, unset, list]() -> int {
        if (get->parsed()) {
            if (!UILocalConfig::hasConfig(opts->key)) return cli::fail("no setting %s", opts->key.c_str());
            std::printf("%s\n", UILocalConfig::getConfigString(opts->key, "").c_str());
            return 0;
        }
        if (set->parsed()) {
            if (opts->key.empty()) return cli::fail("the setting name is empty");
            if (opts->key == AppConfig::kServiceBaseUrlKey && !isAcceptableServiceBaseUrl(opts->value))
                return cli::fail("%s must be an https:// address (http:// only on this machine)", opts->key.c_str());
            UILocalConfig::setConfigString(opts->key, opts->value);
            return writeSettings();
        }
        if (unset->parsed()) {
            if (!UILocalConfig::hasConfig(opts->key)) return cli::fail("no setting %s", opts->key.c_str());
            UILocalConfig::removeConfig(opts->key);
            return writeSettings();
        }
        if (list->parsed()) {
            nlohmann::ordered_json all = nlohmann::ordered_json::object();
            for (const auto& name : UILocalConfig::configNames()) {
                std::string value = UILocalConfig::getConfigString(name, "");
                if (opts->json) all[name] = value;
                else std::printf("%s=%s\n", name.c_str(), value.c_str());
            }
            if (opts->json) std::printf("%s\n", all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            return 0;
        }
        return 2;
    };
});

}  // namespace
