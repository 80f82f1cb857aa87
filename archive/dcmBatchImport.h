// Imports files, folders and zip archives into the archive on the caller's thread and
// reports what happened to each file: the command line's `import` and the tests use it.
//
// Each file is copied into place first and indexed second, so an import cut short at any
// moment leaves no row without its file, and importing the same paths again completes the
// set (files already indexed are skipped as duplicates, never copied twice).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class dicomDB;

struct BatchImportSummary {
    struct Skipped {
        std::string path;
        std::string reason;
    };
    int imported = 0;
    int total = 0;  // files looked at (zip entries refused count too)
    std::vector<Skipped> skipped;

    // reason -> count
    std::map<std::string, int> reasons() const;
    // "imported N files, skipped M: 2 not a DICOM file, 1 duplicate ..."
    std::string text() const;
};

class dcmBatchImport {
public:
    using Progress = std::function<void(int done, int total)>;

    explicit dcmBatchImport(dicomDB* db) : db_(db) {}

    void setPassword(const std::string& password) { password_ = password; }
    void setProgress(Progress progress) { progress_ = std::move(progress); }

    BatchImportSummary run(const std::vector<std::string>& paths);

private:
    dicomDB* db_;
    std::string password_;
    Progress progress_;
};
