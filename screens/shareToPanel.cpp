/*
 * Compresses an archive folder into a zip file on a worker thread while an activity shows progress
 * and offers cancel, then shows a panel that attaches the archive to a mail with xdg-email or
 * opens its folder with xdg-open. shareFolder puts a shareTo node on the running scene and calls
 * share, which picks a unique archive path, records it in g_writing, starts zipFolder and polls
 * the shared progress counter every 0.1 s. When the worker ends, its completion drops the path
 * from g_writing and calls finished, which posts kNotifyShareDone and shows either a message or
 * the done panel; on both paths the node then removes itself.
 */
#include "screens/shareToPanel.h"

#include "engine/Base64.h"
#include "engine/Director.h"
#include "engine/IdleProbes.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "engine/Scene.h"
#include "framework/NSControls.h"
#include "framework/NSNotificationCenter.h"
#include "framework/NSNotificationIds.h"
#include "framework/NSText.h"
#include "framework/NSTheme.h"
#include "framework/NSThread.h"
#include "screens/screenCommon.h"
#include "screens/shareTo.h"
#include "screens/zipFolder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

// The process environment, passed on to the spawned desktop programs.
extern char** environ;

namespace fs = std::filesystem;

namespace screens {

using namespace NSUI;

namespace {

// Archives being written now: a new share leaves them alone.
std::mutex g_writingLock;
// Paths of archives still being written; every access holds g_writingLock.
std::set<std::string> g_writing;

std::string zipFolderPath() {
    return engine::getWritablePath() + "zv/tmp/zip/";
}

// A name no other share of this or another run uses.
std::string newZipPath() {
    // Seconds, process ID and a per-run counter, as in "100-4242-0.zip" followed by
    // "100-4242-1.zip" within the same second.
    static std::atomic<int> counter{0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return zipFolderPath() + formatText("%lld-%d-%d.zip", static_cast<long long>(seconds), static_cast<int>(::getpid()),
                                        counter.fetch_add(1));
}

// Removes the finished archives of earlier shares.
void removeOldArchives() {
    std::error_code ec;
    std::lock_guard<std::mutex> lock(g_writingLock);
    for (const auto& e : fs::directory_iterator(zipFolderPath(), ec)) {
        std::string p = e.path().string();
        // "x.zip.part" is matched by "x.zip", so a partial file of an archive still being written
        // is kept.
        std::string final = p.size() > 5 && p.compare(p.size() - 5, 5, ".part") == 0 ? p.substr(0, p.size() - 5) : p;
        if (!g_writing.count(final)) fs::remove(e.path(), ec);
    }
}

}  // namespace

shareTo* shareTo::create() {
    auto* s = new shareTo();
    // The autoreleased node lives on only through the parent that adds it.
    if (!s->init()) {
        delete s;
        return nullptr;
    }
    s->setName("shareTo");
    s->autorelease();
    return s;
}

shareTo::~shareTo() {
    *alive_ = false;
    // Removes the cancel observer, whose callback uses this node.
    NSNotificationCenter::getInstance()->removeObservers(this);
}

// posix_spawnp searches PATH for args[0]. True means the program started, not that it succeeded.
bool shareTo::runDesktopProgram(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::vector<char*> argv;
    // The strings outlive the spawn call, so pointers into them are enough for argv.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        engine::logError("could not start %s", args[0].c_str());
        return false;
    }
    // Reaped in the background: the desktop's programs may run for as long as the mail is open.
    std::thread([pid]() {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool shareTo::share(const std::string& folder, const std::string& name) {
    // An empty folder returns false at once. Otherwise share returns true, and zipping failures
    // arrive later through finished.
    if (folder.empty()) return false;
    folder_ = folder;
    name_ = name;
    std::error_code ec;
    fs::create_directories(zipFolderPath(), ec);
    removeOldArchives();
    zipPath_ = newZipPath();
    {
        std::lock_guard<std::mutex> lock(g_writingLock);
        // Registered before the worker starts, so a share started meanwhile does not delete this
        // archive.
        g_writing.insert(zipPath_);
    }
    NSActivity* activity = showActivity(engine::Director::getInstance()->getRunningScene());
    activity_ = activity;
    // showActivity may give null; there is then no cancel button, and the progress update does
    // nothing.
    if (activity) {
        activity->setText(tr("compressData", "Compressing files..."));
        addActivityButton(activity, tr("cancelButton", "Cancel"), engine::Color3B(21, 170, 254));
    }
    auto cancel = cancel_;
    NSNotificationCenter::getInstance()->addObserver(
        this, nullptr,
        [this, cancel](engine::Ref* sender, uint32_t, NSNotificationData*) {
            // Only the cancel button of this share's activity.
            if (sender && sender == activity_) cancel->store(true);
        },
        kNotifyActivityCancel);
    // The activity shows the percentage as it grows.
    auto progress = progress_;
    schedule(
        [this, progress](float) {
            // Only while the shown activity is still this share's; the value is the percentage
            // zipFolder last reported.
            if (activity_ && currentActivity() == activity_) static_cast<NSActivity*>(activity_)->setCount(progress->load());
        },
        0.1f, "_shareProgress");
    auto ok = std::make_shared<bool>(false);
    auto reason = std::make_shared<std::string>();
    const std::string source = folder_, target = zipPath_;
    std::weak_ptr<bool> alive = alive_;
    // Keeps the node alive until the completion releases it.
    retain();
    NSRunableThread::create(
        [source, target, cancel, progress, ok, reason](void*) {
            *ok = zipFolder(source, target, *cancel, [progress](int p) { progress->store(p); }, *reason);
        },
        nullptr, nullptr,
        [this, alive, ok, reason, target]() {
            {
                std::lock_guard<std::mutex> lock(g_writingLock);
                g_writing.erase(target);
            }
            if (!alive.expired()) finished(*ok, *reason);
            release();
        });
    return true;
}

void shareTo::finished(bool ok, const std::string& reason) {
    // The progress update stops before the activity is hidden.
    unschedule("_shareProgress");
    if (activity_ && currentActivity() == activity_) hideActivity();
    activity_ = nullptr;
    // The posted integer is 0 on success and -1 on failure or cancel.
    NSNotificationCenter::getInstance()->postInt(nullptr, kNotifyShareDone, ok ? 0 : -1, nullptr, false);
    if (!ok) {
        engine::log("share of %s failed: %s", folder_.c_str(), reason.c_str());
        showMessage(tr("compressFail", "Compression failed or was cancelled"), 1.5f);
        removeFromParent();
        return;
    }
    showDonePanel();
}

void shareTo::showDonePanel() {
    engine::Size win = engine::Director::getInstance()->getWinSize();
    NSResponseWindow* cover = NSResponseWindow::create();
    cover->setName("shareDone");
    cover->setDimmed(true);
    const float w = std::min(560.0f, win.width - 40), h = 170;
    auto* panel = makePanel(theme::kPanel, w, h);
    panel->setPosition(win.width / 2 - w / 2, win.height / 2 - h / 2);
    cover->addChild(panel, 1);
    engine::Label* title = makeLabel(tr("sh.ready", "The zip archive is ready"), theme::kFontTitle, theme::kText);
    title->setPosition(16, h - 24);
    panel->addChild(title, 1);
    engine::Label* path = makeLabel("", theme::kFontSmall, theme::kTextSecondary);
    path->setName("sharePath");
    path->setPosition(16, h - 56);
    setFittedText(path, zipPath_, w - 32);
    panel->addChild(path, 1);
    std::string zip = zipPath_, name = name_;
    auto close = [cover]() { cover->removeFromParent(); };
    NSButton* mail = NSButton::create(tr("sh.mail", "Attach to a mail"), "send");
    mail->setName("shareMail");
    mail->setClickCallback([zip, name, close](NSButton*) {
        std::string body;
        // A body that cannot be decoded is sent empty.
        if (!engine::safeBase64DecodeString(tr("shareToBody", ""), body)) body.clear();
        const std::string subject = tr("shareToSubject", "Images shared from Tarnwick ") + name;
        if (!runDesktopProgram({"xdg-email", "--subject", subject, "--body", body, "--attach", zip}))
            showMessage(tr("configMail", "Please set up a mail account first"), 1.5f);
        close();
    });
    NSButton* reveal = NSButton::create(tr("sh.reveal", "Show in folder"), "folder_open");
    reveal->setName("shareReveal");
    reveal->setClickCallback([zip, close](NSButton*) {
        if (!runDesktopProgram({"xdg-open", fs::path(zip).parent_path().string()}))
            showMessage(tr("sh.noFileManager", "The file manager could not be opened"), 1.5f);
        close();
    });
    NSButton* done = NSButton::create(tr("sh.close", "Close"), "", 90);
    done->setName("shareClose");
    done->setClickCallback([close](NSButton*) { close(); });
    // Buttons are laid out from the right edge leftwards: Close, then Show in folder, then Attach
    // to a mail, 10 units apart.
    float x = w - 16;
    for (NSButton* b : {done, reveal, mail}) {
        b->setPosition(x - b->getContentSize().width / 2, 16 + theme::kControlHeight / 2);
        x -= b->getContentSize().width + 10;
        panel->addChild(b, 2);
    }
    // There is no Enter action; Esc closes the panel.
    cover->setKeyActions(nullptr, close);
    if (engine::Scene* scene = engine::Director::getInstance()->getRunningScene()) scene->addChild(cover, 9500);
    NSFocusManager::getInstance()->setFocus(mail);
    // The cover stays on the scene after the shareTo node leaves it; its callbacks hold copies of
    // the path and name, not the node.
    removeFromParent();
}

void shareFolder(const std::string& folder, const std::string& name) {
    // Registered once, on the first call; the probe reports work while any archive is still being
    // written.
    static const int probe = engine::addIdleProbe("zip archives", [] {
        std::lock_guard<std::mutex> lock(g_writingLock);
        return !g_writing.empty();
    });
    (void)probe;
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    // Nothing happens without a running scene or with an empty folder.
    if (!scene || folder.empty()) return;
    shareTo* panel = shareTo::create();
    if (!panel) return;
    // The node joins the scene before share starts the worker and schedules the progress update on
    // it.
    scene->addChild(panel, 1);
    panel->share(folder, name);
}

}  // namespace screens
