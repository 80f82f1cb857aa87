/*
 * Shows every element of one DICOM file as a table of tag, description and value, read in the
 * background. openTagList places the list inside a dimmed full-screen window; the list reads the
 * file the first time it enters the scene. The worker fills a shared vector that it owns with the
 * list, and the main-thread completion turns that vector into rows only while the shared alive
 * flag still holds. Teardown clears the flag and waits for the worker to finish, so no rows arrive
 * after the list has gone.
 */
#include "screens/dcmInfoListView.h"

#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/LayerColor.h"
#include "engine/Scene.h"
#include "framework/NSLanguage.h"
#include "framework/NSTheme.h"
#include "screens/dcmInfoList.h"
#include "screens/screenCommon.h"

#include <algorithm>
#include <filesystem>

namespace screens {

using namespace NSUI;
using engine::Size;

namespace {

constexpr float kRowHeight = 28;
constexpr float kBarHeight = 48;
// Child tags inside a cell: the background and the tag, description and value labels.
enum { kBack = 1, kTag, kIntro, kValue };

// The first n characters (code points) of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n) {
    // Counts only bytes that start a character, skipping the 10xxxxxx continuation bytes. For
    // "añb" with n = 2, the scan reaches 'b' at byte 3 with count 2 and returns the first three
    // bytes, "añ". Text with n or fewer characters is returned whole.
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

}  // namespace

dcmInfoList* dcmInfoList::create() {
    auto* p = new dcmInfoList();
    if (!p->init()) {
        delete p;
        return nullptr;
    }
    p->setName("dcmInfo");
    p->autorelease();
    return p;
}

// Clears the alive flag so a pending completion drops its rows, then blocks until the worker
// reports done before detaching the delegate.
dcmInfoList::~dcmInfoList() {
    *alive_ = false;
    while (!done.load()) sleepFor(0, 1000000);
    if (list_) list_->setDelegate(nullptr);
}

std::vector<tagRow*> dcmInfoList::rowsFor(const std::vector<dcmSDK::DicomTags>& entries) {
    std::vector<tagRow*> rows;
    rows.reserve(entries.size());
    // Two passes over the entries, first the elements whose flag is false and then those whose
    // flag is true, so each group keeps file order. The returned rows each hold one reference that
    // the caller must release.
    for (bool privateOnes : {false, true})
        for (const dcmSDK::DicomTags& e : entries) {
            if (e.flag != privateOnes) continue;
            auto* r = new tagRow;
            r->tag = e.tag;
            r->description = firstCharacters(e.description, kDescriptionLength);
            r->value = e.value;
            r->depth = e.depth;
            rows.push_back(r);
        }
    return rows;
}

void dcmInfoList::setupList(Size win) {
    setContentSize(win);
    // The panel is capped at 1100 wide and keeps a 20 margin on each side.
    auto* panel = makePanel(theme::kPanel, std::min(win.width - 40, 1100.0f), win.height - 40);
    panel->setName("dcmInfo.csb");
    const Size ps = panel->getContentSize();
    // Anchored at its middle top, at the window's middle top (less the margin).
    panel->setPosition(win.width / 2 - ps.width / 2, win.height - 20 - ps.height);
    addChild(panel, 1);
    panel_ = panel;
    engine::Label* title = makeLabel(tr("tl.title", "DICOM tags"), theme::kFontTitle, theme::kText);
    title->setPosition(16, ps.height - kBarHeight / 2);
    panel->addChild(title, 1);
    engine::Label* file = makeLabel("", theme::kFontSmall, theme::kTextSecondary);
    file->setName("tagFile");
    file->setPosition(16 + title->getContentSize().width + 16, ps.height - kBarHeight / 2);
    // Only the file name part of the path is shown, fitted to the space left between the title and
    // the close button.
    setFittedText(file, std::filesystem::path(path_).filename().string(), ps.width - title->getContentSize().width - 200);
    panel->addChild(file, 1);
    NSButton* back = NSButton::create(tr("tl.close", "Close"), "close");
    back->setName("btn_back");
    back->setPosition(ps.width - 12 - back->getContentSize().width / 2, ps.height - kBarHeight / 2);
    back->setClickCallback([this](NSButton*) {
        // The window that holds the list closes; a list on its own removes itself.
        engine::Node* holder = getParent();
        // Under openTagList the parent is the dimmed window, and removing it also removes the
        // list.
        if (dynamic_cast<NSResponseWindow*>(holder)) holder->removeFromParent();
        else removeFromParent();
    });
    panel->addChild(back, 2);
    list_ = NSListView::create();
    list_->setName("dcmList");
    list_->setAnchorPoint({0, 0});
    list_->setPosition(8, 8);
    list_->setContentSize({ps.width - 16, ps.height - kBarHeight - 8});
    // Limits the fling speed of the scrolling list.
    list_->setMaxFlingSpeed(4000);
    list_->setDelegate(this);
    panel->addChild(list_, 1);
}

void dcmInfoList::onEnter() {
    engine::Node::onEnter();
    // The file is read only on the first entry; later re-entries keep the rows already loaded.
    if (needsLoad_) {
        needsLoad_ = false;
        startReading();
    }
    // Focus goes to the list so keyboard scrolling works at once.
    if (list_) NSFocusManager::getInstance()->setFocus(list_);
}

void dcmInfoList::startReading() {
    // Paths shorter than three characters start no worker, and the list stays empty.
    if (path_.size() < 3) return;
    entries_ = std::make_shared<std::vector<dcmSDK::DicomTags>>();
    auto entries = entries_;
    const std::string path = path_;
    // The completion holds only a weak pointer to the flag, so it cannot keep the flag alive, and
    // an expired or false flag ends it.
    std::weak_ptr<bool> alive = alive_;
    NSLanguage* translator = NSLanguage::translator();
    const auto language = translator && translator->currentTableName() == "chinese" ? dcmSDK::LANGUAGE_CHINESE
                                                                                     : dcmSDK::LANGUAGE_ENGLISH;
    NSRunableThread::create(
        [entries, path, language](void*) {
            dcmSDK::dcmReadTag reader;
            reader.setLanguage(language);
            if (!reader.setFile(path.c_str())) return;
            int count = 0;
            dcmSDK::DicomTags** list = reader.getTagList(count);
            // Each tag is copied into the shared vector. If setFile fails, the worker returns with
            // the vector empty.
            for (int i = 0; i < count && list; ++i) entries->push_back(*list[i]);
        },
        nullptr, this,
        [this, alive, entries]() {
            // A list closed meanwhile has dropped its rows: nothing to show.
            if (alive.expired() || !*alive.lock() || !list_ || !getParent()) return;
            // Ownership of each row passes to the list: insertRow takes it and the row's own
            // creation reference is released.
            for (tagRow* r : rowsFor(*entries)) {
                list_->insertRow(-1, r);
                r->release();
            }
            // The entries are cleared once they are rows, so the data is not held twice.
            entries->clear();
        });
}

// Leaving the scene also waits for the worker, because the list may be removed without being
// destroyed straight away.
void dcmInfoList::onExit() {
    // Teardown waits for the reading thread; its rows are never added afterwards.
    *alive_ = false;
    while (!done.load()) sleepFor(0, 1000000);
    engine::Node::onExit();
}

void dcmInfoList::cleanup() {
    *alive_ = false;
    while (!done.load()) sleepFor(0, 1000000);
    // Drops any entries that were read but never turned into rows.
    if (entries_) entries_->clear();
    engine::Node::cleanup();
}

Size dcmInfoList::cellSizeForIndex(NSTableView* table, int, engine::Ref*) {
    return {table->getContentSize().width, kRowHeight};
}

NSTableViewCell* dcmInfoList::cellAtIndex(NSTableView* table, int index, Size size) {
    auto* row = static_cast<tagRow*>(table->rowObject(index));
    NSTableViewCell* cell = table->dequeueCell();
    if (!cell) {
        cell = NSTableViewCell::create();
        cell->addChild(engine::LayerColor::create(theme::rgba(theme::kPanel), size.width, size.height), -110, kBack);
        const char* names[] = {"tag", "intro", "value"};
        for (int tag = kTag; tag <= kValue; ++tag) {
            engine::Label* l = makeLabel("", theme::kFontSmall, tag == kValue ? theme::kText : theme::kTextSecondary);
            l->setName(names[tag - kTag]);
            cell->addChild(l, 1, tag);
        }
    }
    cell->setContentSize(size);
    auto* back = static_cast<engine::LayerColor*>(cell->getChildByTag(kBack));
    back->setContentSize(size);
    // Rows alternate between the raised and plain backgrounds.
    back->setColor(index % 2 ? theme::kPanel : theme::kRaised);
    if (!row) return cell;
    // Nested items widen the tag column by 12 per depth level, up to 8 levels. At depth 3 the
    // indent is 36, so tagW = 186, the description starts at 194 and the value at 384.
    const float indent = 12.0f * static_cast<float>(std::min(row->depth, 8));
    const float tagW = 150 + indent, introW = 190;
    auto* tag = static_cast<engine::Label*>(cell->getChildByTag(kTag));
    tag->setPosition(8, size.height / 2);
    setFittedText(tag, row->tag, tagW - 8);
    auto* intro = static_cast<engine::Label*>(cell->getChildByTag(kIntro));
    intro->setPosition(8 + tagW, size.height / 2);
    setFittedText(intro, row->description, introW - 8);
    auto* value = static_cast<engine::Label*>(cell->getChildByTag(kValue));
    value->setPosition(8 + tagW + introW, size.height / 2);
    setFittedText(value, row->value, size.width - tagW - introW - 16);
    return cell;
}

void openTagList(const std::string& file) {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene || file.size() < 3) return;
    Size win = engine::Director::getInstance()->getWinSize();
    NSResponseWindow* window = NSResponseWindow::create();
    window->setName("tagWindow");
    window->setContentSize(win);
    window->setAnchorPoint({0, 0});
    window->setPosition(0, 0);
    window->setDimmed(true);
    dcmInfoList* list = dcmInfoList::create();
    // A failed create returns before the window is added to the scene.
    if (!list) return;
    list->setPath(file);
    list->setupList(win);
    window->addChild(list, 1);
    // The key action that closes the window removes the whole window along with its list.
    window->setKeyActions(nullptr, [window]() { window->removeFromParent(); });
    scene->addChild(window, 9000);
}

}  // namespace screens
