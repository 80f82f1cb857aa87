/*
 * Reads a DICOM file, whole or header only, and shows its tags two ways: as a tree of TagNode
 * values and as a flat, indented list of DicomTags rows. setFile or setHeader drops every cached
 * result. getTagTree builds the tree once per file, walking the meta header and then the dataset.
 * getTagList flattens that tree on first use and hands out pointers into its own storage, while
 * getTag reads single values into a buffer that the next call reuses.
 */
#include "toolkit/Context.h"
#include "toolkit/DicomFile.h"
#include "toolkit/dcmSDK.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstdio>
#include <cstdlib>

namespace dcmSDK {
namespace {

// Values longer than this are cut in the list; a tag list is for reading, not export.
constexpr size_t kMaxValueLength = 1024;
// Deeper nesting than this is not shown (and keeps hostile files from exhausting the stack).
constexpr int kMaxDepth = 32;

// Uses the dictionary name when there is one. A missing name, the error name or a name starting
// with "Unknown Tag" becomes "Private Tag" for odd groups and "Unknown Tag" for even ones.
std::string tagDescription(DcmElement* e) {
    DcmTag tag = e->getTag();
    const char* name = tag.getTagName();
    std::string text = name ? name : "";
    if (text.empty() || text == DcmTag_ERROR_TagName || text.rfind("Unknown Tag", 0) == 0)
        return (tag.getGroup() & 1) ? "Private Tag" : "Unknown Tag";
    return text;
}

// Appends one node per element, in stored order. A sequence shows its item count as its value ("1
// item", "3 items") and gets one child list per item. Children are collected only while depth is
// below kMaxDepth; deeper sequences still show their count but have no children.
void collect(DcmItem* item, std::vector<TagNode>& out, int depth) {
    if (!item) return;
    const unsigned long count = item->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement* e = item->getElement(i);
        if (!e) continue;
        TagNode node;
        node.group = e->getTag().getGroup();
        node.element = e->getTag().getElement();
        node.vr = DcmVR(e->ident()).getValidVRName();
        node.description = tagDescription(e);
        if (e->ident() == EVR_SQ) {
            auto* sq = static_cast<DcmSequenceOfItems*>(e);
            const unsigned long items = sq->card();
            char buf[48];
            std::snprintf(buf, sizeof buf, "%lu item%s", items, items == 1 ? "" : "s");
            node.value = buf;
            if (depth < kMaxDepth) {
                node.items.resize(items);
                for (unsigned long k = 0; k < items; ++k) collect(sq->getItem(k), node.items[k], depth + 1);
            }
        } else if (e->getTag() == DCM_PixelData && e->getLength() == DCM_UndefinedLength) {
            node.value = "(encapsulated pixel data)";
        } else {
            node.value = elementValueText(e, kMaxValueLength);
        }
        out.push_back(std::move(node));
    }
}

// Writes the nodes depth first, with one '>' before the tag for each level. Every sequence item
// gets its own "(FFFE,E000)" row one level down, numbered from #1, and the item's elements go two
// levels down. A sequence at depth 0 thus yields "(0008,1115)", then ">(FFFE,E000)" with "#1",
// then ">>(0020,000E)" and so on.
void flatten(const std::vector<TagNode>& nodes, int depth, std::vector<DicomTags>& out) {
    for (const TagNode& n : nodes) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "(%04X,%04X)", n.group, n.element);
        DicomTags entry;
        entry.tag = std::string(static_cast<size_t>(depth), '>') + tag;
        entry.description = n.description;
        entry.value = n.value;
        // The flag marks odd (private) groups; item rows take their sequence's flag.
        entry.flag = (n.group & 1) != 0;
        entry.depth = depth;
        out.push_back(std::move(entry));
        for (size_t k = 0; k < n.items.size(); ++k) {
            DicomTags item;
            item.tag = std::string(static_cast<size_t>(depth + 1), '>') + "(FFFE,E000)";
            item.description = "Item";
            item.value = "#" + std::to_string(k + 1);
            item.flag = entry.flag;
            item.depth = depth + 1;
            out.push_back(std::move(item));
            flatten(n.items[k], depth + 2, out);
        }
    }
}

}  // namespace

dcmReadTag::dcmReadTag() = default;
dcmReadTag::~dcmReadTag() = default;

bool dcmReadTag::setFile(const char* path) {
    // The old file and every cached view are dropped before loading, so after a failed load
    // getTag, getTagTree and getTagList all return empty results.
    file_.reset();
    tree_.clear();
    list_.clear();
    listPointers_.clear();
    treeBuilt_ = false;
    auto file = std::make_unique<DicomFile>();
    if (!file->load(path)) return false;
    file_ = std::move(file);
    return true;
}

bool dcmReadTag::setHeader(const char* path) {
    tree_.clear();
    list_.clear();
    listPointers_.clear();
    treeBuilt_ = false;
    // Reuses the current DicomFile, or the one kept from a failed header read, instead of
    // allocating a new one. On failure that object is parked in spare_ and file_ stays empty.
    std::unique_ptr<DicomFile> file = file_ ? std::move(file_) : std::move(spare_);
    if (!file) file = std::make_unique<DicomFile>();
    if (!file->loadHeader(path)) {
        spare_ = std::move(file);
        return false;
    }
    file_ = std::move(file);
    return true;
}

// The returned pointer is into lastValue_ and is valid only until the next getTag call.
const char* dcmReadTag::getTag(unsigned short group, unsigned short element) {
    lastValue_.clear();
    if (file_) file_->getString(group, element, lastValue_);
    return lastValue_.c_str();
}

const std::vector<TagNode>& dcmReadTag::getTagTree() {
    if (!treeBuilt_ && file_) {
        // Set before building, so the tree is built at most once per loaded file, even when it
        // comes out empty.
        treeBuilt_ = true;
        file_->ensureUtf8();
        collect(file_->fileFormat().getMetaInfo(), tree_, 0);
        collect(file_->dataset(), tree_, 0);
        // Texts were converted to UTF-8; the list shows the character set the file declares.
        std::string charset;
        if (file_->originalCharset(charset))
            for (TagNode& n : tree_)
                if (n.group == 0x0008 && n.element == 0x0005) n.value = charset;
    }
    return tree_;
}

DicomTags** dcmReadTag::getTagList(int& count) {
    count = 0;
    if (!file_) return nullptr;
    // The list is flattened once. The pointers are taken only after flatten has finished, because
    // push_back into list_ can move its elements.
    if (listPointers_.empty()) {
        flatten(getTagTree(), 0, list_);
        for (auto& e : list_) listPointers_.push_back(&e);
    }
    count = static_cast<int>(listPointers_.size());
    return count ? listPointers_.data() : nullptr;
}

// Returns columns divided by rows, so 512 columns by 256 rows gives 2.0. Returns 1.0 when no file
// is loaded or either value is missing or zero.
float dcmReadTag::getImageScale() {
    if (!file_) return 1.0f;
    std::uint16_t rows = 0, columns = 0;
    if (!file_->getUint16(0x0028, 0x0010, rows) || !file_->getUint16(0x0028, 0x0011, columns) || rows == 0 || columns == 0)
        return 1.0f;
    return static_cast<float>(columns) / static_cast<float>(rows);
}

}  // namespace dcmSDK
