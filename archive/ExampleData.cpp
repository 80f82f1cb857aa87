#include "archive/ExampleData.h"

#include "archive/ArchiveFiles.h"
#include "archive/ZipExtract.h"
#include "archive/importDcm.h"
#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/UILocalConfig.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace exampleData {

std::string findArchive() {
    std::string path = engine::FileUtils::getInstance()->fullPathForFilename("example.zip");
    if (!path.empty()) return path;
#ifdef TARNWICK_EXAMPLE_ZIP
    std::error_code ec;
    if (fs::is_regular_file(TARNWICK_EXAMPLE_ZIP, ec)) return TARNWICK_EXAMPLE_ZIP;
#endif
    return std::string();
}

bool installIfFirstRun(importDcm* importer, const std::string& archivePath) {
    const std::string folder = engine::getWritablePath() + "zv/tmp/example/";
    std::error_code ec;
    if (NSUI::UILocalConfig::getConfigInt("app_init_db", 0) < 1) {
        fs::remove_all(folder, ec);
        return false;
    }
    NSUI::UILocalConfig::setConfigString("app_init_db", "0");
    if (!importer || archivePath.empty()) return false;
    engine::log("Copy Example:%s", archivePath.c_str());
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const std::string copy = folder + "1.tmp";
    if (!archiveFiles::copyFile(archivePath, copy)) return false;
    // The archive copy stays outside the extracted tree so it is not imported itself.
    const std::string extracted = folder + "files/";
    if (!archiveZip::unzip(copy, extracted, std::string())) return false;
    return importer->importPath(extracted) > 0;
}

}  // namespace exampleData
