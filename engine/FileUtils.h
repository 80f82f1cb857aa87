// FileUtils: finding, reading and writing files.
//
// Read-only resources are found by name through an ordered list of search paths:
// fullPathForFilename("UIRes/black22.png") tries each search path in order (relative search
// paths are taken below the resource root, getDefaultResourceRootPath), then the name as
// given; it returns "" when nothing matches. Absolute names are returned as they are when
// the file exists. Results are cached until the search paths change.
//
// Everything else takes full paths:
//   getDataFromFile / getStringFromFile      whole file as bytes or text (false / "" on error)
//   writeDataToFile / writeStringToFile      create or replace (through a temporary file)
//   isFileExist, isDirectoryExist, createDirectory (with parents), removeDirectory
//   (recursive), removeFile, renameFile, getFileSize, getFileModificationTime (seconds since
//   the epoch), listFilesRecursively (regular files, sorted)
// getWritablePath() is the engine's writable folder (Paths.h).
//
// Thread-safe: workers may read files while the main thread edits the search paths.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class FileUtils {
public:
    static FileUtils* getInstance();

    void setSearchPaths(const std::vector<std::string>& paths);
    void addSearchPath(const std::string& path, bool front = false);
    std::vector<std::string> getSearchPaths() const;
    // Where relative search paths start: $TARNWICK_RESOURCES when set, else the installed
    // resources folder next to the binary (../share/tarnwick/resources or ./resources), else
    // the source tree's resources/.
    void setDefaultResourceRootPath(const std::string& path);
    std::string getDefaultResourceRootPath() const;

    std::string fullPathForFilename(const std::string& name) const;

    bool getDataFromFile(const std::string& path, std::vector<std::uint8_t>& out) const;
    std::string getStringFromFile(const std::string& path) const;
    bool writeDataToFile(const std::vector<std::uint8_t>& data, const std::string& path) const;
    bool writeStringToFile(const std::string& text, const std::string& path) const;

    bool isFileExist(const std::string& path) const;
    bool isDirectoryExist(const std::string& path) const;
    bool createDirectory(const std::string& path) const;
    bool removeDirectory(const std::string& path) const;
    bool removeFile(const std::string& path) const;
    bool renameFile(const std::string& from, const std::string& to) const;
    std::int64_t getFileSize(const std::string& path) const;  // -1 when missing
    std::int64_t getFileModificationTime(const std::string& path) const;  // -1 when missing
    std::vector<std::string> listFiles(const std::string& dir) const;  // direct entries, full paths
    std::vector<std::string> listFilesRecursively(const std::string& dir) const;
    std::string getWritablePath() const;

private:
    FileUtils();
    mutable std::mutex mutex_;
    std::vector<std::string> searchPaths_;
    std::string resourceRoot_;
    mutable std::map<std::string, std::string> cache_;
};

}  // namespace engine
