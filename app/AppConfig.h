// AppConfig: the application's configuration, created on first use and kept until shutdown.
//
// getAppConfig() creates and initialises the one instance. init applies the first-run and
// per-run settings rules and creates the folder layout below the writable path:
//   "app_current_version"  absent (first run): "1.4" is stored with "app_install_time" =
//                          nowText() and "app_init_db" = "1"; another value: "1.4"
//   "app_identifier"       when empty: the file key of (device information text + nowText),
//                          as an unsigned decimal number; kept in `identifier`
// Folders: zv/dicom/, zv/favorite/, zv/tmp/{dcmbuf,capture,example,unzip,res}/,
// zv/update/{temp1,temp2}/, zv/stat/ and tmp/dicomdown/ (folderPath names them).
//
// serviceBaseUrl(): the base address of the online services, from the setting
// "service_base_url". Empty (the default) means the online services send nothing. Only
// an https:// address is used, or http:// to this machine (tests); anything else is
// logged and treated as empty.
//
// It owns the translation tables (language, loaded by loadLanguage and registered as the
// process-wide translator). Main thread.
#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"
#include "framework/NSLanguage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class Node;
}

class AppConfig : public engine::Ref {
public:
    static constexpr const char* kVersion = "1.4";
    static constexpr const char* kServiceBaseUrlKey = "service_base_url";

    enum class Folder { Archive, Favorite, SeriesCache, Capture, Example, Unzip, PageResources,
                        Update1, Update2, Statistics, Retrieved };

    struct Style {
        std::array<int32_t, 8> fontSizes{60, 50, 35, 30, 25, 20, 15, 10};
        std::array<engine::Color3B, 7> colours{engine::Color3B(100, 100, 100), engine::Color3B(44, 44, 44),
                                               engine::Color3B(166, 166, 166), engine::Color3B(44, 44, 44),
                                               engine::Color3B(0, 187, 253),   engine::Color3B(255, 255, 255),
                                               engine::Color3B(0, 0, 0)};
        std::array<std::string, 2> fonts{"DejaVuSans.ttf", "DroidSansFallbackFull.ttf"};
    };

    struct Protocol {
        std::string file, title, type;
    };

    bool init();

    // Loads "language.dat" through the search paths and registers the process-wide translator.
    void loadLanguage();
    std::string translate(const std::string& key) const { return language.translate(key); }
    void translateTree(engine::Node* node, const std::string& prefix) const { language.translateTree(node, prefix); }

    // The viewing protocols of "protocal/protocal.xml", read on first request.
    const std::vector<Protocol>& getProtocols();

    // Full path of a folder of the layout (ends with '/').
    static std::string folderPath(Folder folder);
    // Creates every folder of the layout; false when one could not be made (logged).
    static bool makeFolders();

    // The device information text: host name, operating system and machine type.
    static std::string deviceInfoText();

    std::string userId = "-1";
    engine::Size winSize{960, 640};
    engine::Size designSize{960, 640};
    NSUI::NSLanguage language;
    Style style;
    std::string identifier;
    int32_t languageCode = 0;

private:
    friend AppConfig* getAppConfig();
    AppConfig() = default;
    ~AppConfig() override;

    std::vector<Protocol> protocols_;
    bool protocolsLoaded_ = false;
};

// The one configuration, created and initialised on first use.
AppConfig* getAppConfig();
// Releases it (at shutdown).
void destroyAppConfig();

// The online services' base address ("" when unset or not acceptable).
std::string serviceBaseUrl();
// Whether url may serve as the base address: empty, https://, or http:// to this machine.
bool isAcceptableServiceBaseUrl(const std::string& url);
