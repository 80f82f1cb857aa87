// dicomDB: favourites (captures and images kept by the user) and the table of known nodes.
#include "archive/dicomDB.h"

#include "archive/dicomDBText.h"
#include "engine/Log.h"
#include "engine/Paths.h"
#include "framework/NSText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using dicomDBText::toInt;
using NSUI::NSDBDataModel;
using NSUI::rowId;

namespace {

// Statements; every value is a bound parameter in the place the template puts it.
const char* const kListFavorites =
    "select ID,type,message,icon,image,updateTime,scale from favorite where valid=1 order by updateTime "
    "asc,ID asc";
// Favourite IDs are not autoincremented: addFavorite reads this maximum and adds one, inside its
// own transaction and under dbLock.
const char* const kMaxFavoriteId = "select max(ID) from favorite";
// A type-3 row with empty texts and scale 1.0, inserted by addFavorite ahead of a favourite.
// kListFavorites lists it like any other valid row.
const char* const kInsertSessionMark =
    "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (?,3,'','','',1,?,1.0)";
const char* const kInsertFavorite =
    "insert into favorite(ID,type,message,icon,image,valid,updateTime,scale) values (?,?,'','',?,1,?,?)";
const char* const kDeleteFavorite = "delete from favorite where ID=?";
const char* const kDeleteFavoriteDetails = "delete from favoriteDetail where favoriteID=?";
const char* const kFindNode = "select ID from neighbor where appid=?";
// The third parameter fills wifi. saveNeighbor binds the current time text there, and
// loadNeighbors reads that column back as lastSeen.
const char* const kUpdateNode = "update neighbor set device=?,name=?,wifi=?,port=?,ip=?  where ID=?";
// lastTime is written empty and saveType as 3. wifi, the last parameter, gets the time of the
// save.
const char* const kInsertNode =
    "insert into neighbor(device,name,lastTime,saveType,ip,port,appid,wifi) values (?,?,'',3,?,?,?,?)";
const char* const kMarkNodeAbsent = "update neighbor set wifi=?  where ID=?";
// Columns in the order loadNeighbors reads them: index 5 is the row ID and index 6 the wifi time,
// kept as lastSeen.
const char* const kListNodes =
    "select device,name,lastTime,saveType,ip,ID,wifi,appid,port from neighbor order by lastTime desc";

}  // namespace

// ---------------------------------------------------------------------------------------
// Favourites

bool dicomDB::queryFavorites(NSDBDataModel* model) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    model->clear();
    NSDBDataModel rows;
    if (!util.query(kListFavorites, &rows)) {
        engine::logError("failed to search DB.");
        return false;
    }
    std::string writable = engine::getWritablePath();
    for (int i = 0; i < rows.rowCount(); ++i) {
        // A row with any other column count is dropped rather than shifting the model's columns.
        if (rows.columnCount(i) != 7) continue;
        // Column 4 (image) is stored relative to the writable path by addFavorite, so it is
        // prefixed with that path again here.
        for (int c = 0; c < 7; ++c) model->addText(c == 4 ? writable + rows.getText(i, c) : rows.getText(i, c));
        model->endRow();
    }
    return true;
}

int dicomDB::maxFavoriteId(bool* ok) {
    NSDBDataModel m;
    if (!util.query(kMaxFavoriteId, &m)) {
        engine::logError("failed to search DB.");
        *ok = false;
        return 0;
    }
    *ok = true;
    return toInt(m.getText(0, 0));  // "None" on an empty table reads as 0
}

// Inserts one favourite in its own transaction and returns its new ID. Returns -1 when the
// transaction cannot start or any step fails; the rollback also undoes a session mark written in
// the same call.
int dicomDB::addFavorite(int type, const std::string& path, float scale) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return -1;
    auto fail = [&] {
        engine::logError("failed to insert record into favorite.");
        util.rollback();
        return -1;
    };
    const std::string now = NSUI::nowText();
    bool ok = false;
    int32_t t = static_cast<int32_t>(std::time(nullptr));
    // A session-mark row comes first when 30000000 seconds or more have passed since lastRunMark;
    // while lastRunMark is 0, any present clock passes. On an empty table the mark gets ID 1, and
    // the favourite, from a fresh maximum, gets ID 2.
    if (static_cast<int64_t>(t) - lastRunMark >= 30000000) {
        int id = maxFavoriteId(&ok) + 1;
        if (!ok || !util.execute(kInsertSessionMark, {int64_t{id}, now})) return fail();
        lastRunMark = t;
    }
    // Read again after a mark, so the favourite's ID follows the mark's.
    int id = maxFavoriteId(&ok) + 1;
    if (!ok) return fail();
    std::string writable = engine::getWritablePath();
    std::string image = path;
    // A path under the writable folder is stored relative to it; any other path is stored whole.
    if (image.compare(0, writable.size(), writable) == 0) image = image.substr(writable.size());
    // The scale is rounded to two decimals through its text form: 1.2345 is stored as 1.23.
    double scaleValue = std::strtod(NSUI::formatText("%.2f", scale).c_str(), nullptr);
    if (!util.execute(kInsertFavorite, {int64_t{id}, int64_t{type}, image, now, scaleValue})) return fail();
    if (!util.commit()) return fail();
    return id;
}

// Captures are type 1; the aspect is stored in the scale column.
int dicomDB::addCaptureFavorite(const std::string& path, float aspect) { return addFavorite(1, path, aspect); }

// Width ÷ height of a PNG or JPEG picture from its header; 1 when it is neither or its
// size cannot be read.
float dicomDB::pictureAspect(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 1.0f;
    // A JPEG's frame header follows its tables; 256 KB holds it in every capture we write.
    std::vector<unsigned char> h(256 * 1024);
    const size_t n = std::fread(h.data(), 1, h.size(), f);
    std::fclose(f);
    // PNG and JPEG store sizes big-endian. Every call site checks n first, because bytes past n
    // are only the vector's zero fill.
    auto be32 = [&](size_t o) {
        return (uint32_t(h[o]) << 24) | (uint32_t(h[o + 1]) << 16) | (uint32_t(h[o + 2]) << 8) | uint32_t(h[o + 3]);
    };
    auto be16 = [&](size_t o) { return static_cast<uint32_t>((h[o] << 8) | h[o + 1]); };
    // A zero side gives 1 instead of a division by zero or an aspect of 0.
    auto ratio = [](uint32_t w, uint32_t ht) {
        return w == 0 || ht == 0 ? 1.0f : static_cast<float>(w) / static_cast<float>(ht);
    };
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // In a PNG the IHDR chunk follows the 8-byte signature, with width at byte 16 and height at
    // byte 20. For example, 1920 by 1080 gives 1.777…
    if (n >= 24 && std::memcmp(h.data(), png, 8) == 0) return ratio(be32(16), be32(20));
    if (n < 4 || h[0] != 0xFF || h[1] != 0xD8) return 1.0f;
    // JPEG: walk the marker segments to the first start-of-frame.
    size_t o = 2;
    while (o + 4 <= n) {
        // Every segment must begin with FF; anything else ends the walk with 1.
        if (h[o] != 0xFF) return 1.0f;
        const unsigned char marker = h[o + 1];
        if (marker == 0xFF) {  // fill byte
            ++o;
            continue;
        }
        // SOI, TEM and the restart markers D0–D7 carry no length field, so only their two marker
        // bytes are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            o += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker's, hence the step of 2 + length
        // below.
        const uint32_t length = be16(o + 2);
        if (length < 2) return 1.0f;
        // C0–CF are start-of-frame markers, except C4 (Huffman tables), C8 and CC.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (o + 9 > n) return 1.0f;
            // In a frame header the precision byte at o+4 is followed by the height at o+5 and the
            // width at o+7.
            return ratio(be16(o + 7), be16(o + 5));
        }
        // The walk does not enter the entropy-coded data after a scan, so a frame placed after one
        // is not found.
        if (marker == 0xD9 || marker == 0xDA) return 1.0f;  // end or scan before any frame
        o += 2 + length;
    }
    return 1.0f;
}


// Image favourites are type 2 and keep the caller's scale.
int dicomDB::addImageFavorite(const std::string& path, float scale) { return addFavorite(2, path, scale); }

// The favourite row and its detail rows are deleted in one transaction; a failed statement or
// commit rolls back both. An ID with no row deletes nothing and still returns true.
bool dicomDB::deleteFavorite(const std::string& ID) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return false;
    if (!util.execute(kDeleteFavorite, {rowId(ID)}) || !util.execute(kDeleteFavoriteDetails, {rowId(ID)}) ||
        !util.commit()) {
        util.rollback();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Node table

void dicomDB::saveNeighbor(int device, const std::string& name, const std::string& ip, const std::string& port,
                           const std::string& appid) {
    // Nodes are keyed by appid: an existing row is updated in place with appid unchanged,
    // otherwise a row is inserted. Failures are rolled back, with nothing returned or logged.
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return;
    NSDBDataModel m;
    const std::string now = NSUI::nowText();
    bool ok = util.query(kFindNode, &m, {appid});
    if (ok) {
        if (m.rowCount() > 0) {
            ok = util.execute(kUpdateNode, {int64_t{device}, name, now, port, ip, rowId(m.getText(0, 0))});
        } else {
            ok = util.execute(kInsertNode, {int64_t{device}, name, ip, port, appid, now});
        }
    }
    // commit runs only when every step succeeded, and a failed commit is rolled back too.
    if (!ok || !util.commit()) util.rollback();
}

// An unknown appid changes nothing, and the empty transaction is committed.
void dicomDB::markNeighborAbsent(const std::string& appid) {
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    if (!util.beginTransaction()) return;
    NSDBDataModel m;
    bool ok = util.query(kFindNode, &m, {appid});
    if (ok && m.rowCount() > 0)
        ok = util.execute(kMarkNodeAbsent, {NSUI::nowText().substr(0, 10) + " 00:00:00", rowId(m.getText(0, 0))});
    if (!ok || !util.commit()) util.rollback();
}

bool dicomDB::loadNeighbors(std::vector<dcmNodeRecord>& list, std::string* reason) {
    // Cleared before the lock and the search, so a failure leaves the list empty.
    list.clear();
    std::lock_guard<std::recursive_mutex> lock(dbLock);
    NSDBDataModel m;
    if (!util.query(kListNodes, &m)) {
        engine::logError("failed to search DB.");
        if (reason) {
            *reason = "the archive database could not be searched";
            if (util.errorMessage && *util.errorMessage) *reason += std::string(": ") + util.errorMessage;
        }
        return false;
    }
    for (int i = 0; i < m.rowCount(); ++i) {
        dcmNodeRecord n;
        // Numeric columns go through toInt; the rest are copied as text, in kListNodes's column
        // order.
        n.device = toInt(m.getText(i, 0));
        n.name = m.getText(i, 1);
        n.lastTime = m.getText(i, 2);
        n.saveType = toInt(m.getText(i, 3));
        n.ip = m.getText(i, 4);
        n.id = toInt(m.getText(i, 5));
        n.lastSeen = m.getText(i, 6);
        n.appid = m.getText(i, 7);
        n.port = m.getText(i, 8);
        list.push_back(std::move(n));
    }
    return true;
}
