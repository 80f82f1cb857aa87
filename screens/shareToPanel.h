// shareTo: shares a folder of the archive (a patient's or a series') as a zip archive. The
// folder is compressed on a one-shot worker into a new archive below <writable>/zv/tmp/zip/
// while a cancellable activity shows the progress; then a small panel offers to attach the
// archive to a new mail (xdg-email --attach) or to show it in the file manager (xdg-open
// on its folder).
//
// Each share writes its own archive: a second share never removes or overwrites one that
// is still being written (older finished archives are removed when a new share starts),
// and the cancel button of a share cancels that share only.
//
// Node names: "shareDone" (the panel after compressing) with "shareMail", "shareReveal",
// "shareClose" and "sharePath".
#pragma once

#include "engine/Node.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace screens {

class shareTo : public engine::Node {
public:
    static shareTo* create();
    ~shareTo() override;

    // Starts compressing `folder`; an empty folder does nothing (false).
    bool share(const std::string& folder, const std::string& name);
    const std::string& zipPath() const { return zipPath_; }

    // The programs that hand the archive to the desktop; "" from the desktop means the
    // program could not be started. Arguments are passed as they are (no shell).
    static bool runDesktopProgram(const std::vector<std::string>& argv);

private:
    void finished(bool ok, const std::string& reason);
    void showDonePanel();
    std::string folder_, name_, zipPath_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> progress_ = std::make_shared<std::atomic<int>>(0);
    engine::Node* activity_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace screens
