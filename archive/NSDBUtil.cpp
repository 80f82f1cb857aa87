/*
 * Wraps one SQLite connection. open checks the file and switches it to write-ahead logging, and
 * every query, execute, table helper and transaction call goes through run. run compiles the text,
 * has runStatement bind the DBParams in order, steps all rows into an optional NSDBDataModel and
 * resets the statement. A text that is one whole statement is cached in kept_, keyed by its exact
 * text, until close. Failures leave lastResult set and a copied message in errorMessage, while
 * success clears errorMessage; transactions nest by depth, with savepoints below the first level.
 */
#include "archive/NSDBUtil.h"

#include "engine/Log.h"
#include "framework/NSThread.h"

#include <sqlite3.h>

#include <cstdlib>

namespace NSUI {

// Accepts only text that strtoll consumes to its end: "42" gives 42, while "" and "42a" give -1,
// so the value always binds as an integer.
DBValue rowId(const std::string& text) {
    if (text.empty()) return int64_t{-1};
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (!end || *end != '\0') return int64_t{-1};
    return static_cast<int64_t>(v);
}

NSDBUtil::~NSDBUtil() { close(); }

bool NSDBUtil::open(const std::string& path) {
    // Closing first finalizes kept statements and resets the transaction depth, so a reopen never
    // leaves statements tied to the old connection.
    close();
    // NOMUTEX is SQLite's multi-thread mode for this connection: the caller serialises.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    lastResult = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (lastResult != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails, so its message is read before
        // that connection is closed.
        setError(db ? sqlite3_errmsg(db) : sqlite3_errstr(lastResult));
        engine::logError("open db failure !error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                         errorMessage ? errorMessage : "");
        if (db) sqlite3_close(db);
        db = nullptr;
        setError(sqlite3_errstr(lastResult));  // the connection's text went with it
        return false;
    }
    // A file that is not a database opens fine and fails on the first read: check now.
    sqlite3_stmt* st = nullptr;
    // Any database, even a newly created empty one, yields one row here, while a file that is not
    // a database fails at prepare or at step.
    lastResult = sqlite3_prepare_v2(db, "select count(*) from sqlite_master", -1, &st, nullptr);
    if (lastResult == SQLITE_OK) lastResult = sqlite3_step(st);
    sqlite3_finalize(st);
    if (lastResult != SQLITE_ROW) {
        setError(sqlite3_errmsg(db));
        engine::logError("open db failure !error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                         errorMessage ? errorMessage : "");
        sqlite3_close(db);
        db = nullptr;
        setError(sqlite3_errstr(lastResult));  // the connection's text went with it
        return false;
    }
    // Write-ahead logging: readers never wait for the importer, and a killed process
    // leaves a database that opens with every committed row.
    sqlite3_exec(db, "pragma journal_mode=WAL;", nullptr, nullptr, nullptr);
    // In WAL mode NORMAL syncs at checkpoints rather than at every commit.
    sqlite3_exec(db, "pragma synchronous=NORMAL;", nullptr, nullptr, nullptr);
    // Reset because the last code stored was SQLITE_ROW from the check above.
    lastResult = SQLITE_OK;
    return true;
}

void NSDBUtil::forgetStatements() {
    // Every kept statement is finalized before the connection closes; otherwise sqlite3_close_v2
    // would defer the close until they were.
    for (auto& [sql, st] : kept_) sqlite3_finalize(st);
    kept_.clear();
}

void NSDBUtil::close() {
    forgetStatements();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    // A transaction cannot outlive its connection, so nesting starts again at zero.
    transactionDepth_ = 0;
}

bool NSDBUtil::runStatement(sqlite3_stmt* st, const DBParams* params, NSDBDataModel* model) {
    if (params) {
        // SQLite numbers parameters from 1, taken here in the order of the vector.
        int index = 1;
        for (const DBValue& v : *params) {
            if (auto* s = std::get_if<std::string>(&v)) {
                // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on
                // the DBValue staying alive.
                lastResult = sqlite3_bind_text(st, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            } else if (auto* i = std::get_if<int64_t>(&v)) {
                lastResult = sqlite3_bind_int64(st, index, *i);
            } else {
                lastResult = sqlite3_bind_double(st, index, std::get<double>(v));
            }
            // A failed bind, such as more values than the statement has placeholders, resets and
            // clears the statement so a kept one stays reusable.
            if (lastResult != SQLITE_OK) {
                setError(sqlite3_errmsg(db));
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                return false;
            }
            ++index;
        }
    }
    int columns = sqlite3_column_count(st);
    while ((lastResult = sqlite3_step(st)) == SQLITE_ROW) {
        // Without a model the rows are still stepped to the end, so the statement completes.
        if (!model) continue;
        for (int c = 0; c < columns; ++c) {
            // The text is fetched before the byte count, so the count is that of the text form,
            // and using it keeps any embedded NUL bytes.
            const unsigned char* text = sqlite3_column_text(st, c);
            if (text) {
                model->addText(std::string(reinterpret_cast<const char*>(text),
                                           static_cast<size_t>(sqlite3_column_bytes(st, c))));
            } else {
                // SQL NULL is stored as the text None, so every cell holds some text.
                model->addText("None");
            }
        }
        model->endRow();
    }
    // Anything but SQLITE_DONE, such as SQLITE_BUSY or a constraint failure, fails the call, and
    // rows read before the error stay in the model.
    bool ok = lastResult == SQLITE_DONE;
    if (!ok) setError(sqlite3_errmsg(db));
    // Reset at once: a statement left mid-way would keep its read snapshot open.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return ok;
}

bool NSDBUtil::run(const std::string& sql, const DBParams& params, NSDBDataModel* model) {
    if (!db) return false;
    // A hit needs exactly the same text, spaces included, and the cached statement runs with the
    // new parameters.
    auto kept = kept_.find(sql);
    if (kept != kept_.end()) {
        if (!runStatement(kept->second, &params, model)) return false;
        lastResult = SQLITE_OK;
        // Success clears errorMessage, so it only ever describes the latest failure.
        errorMessage = nullptr;
        return true;
    }
    const char* tail = sql.c_str();
    const char* end = sql.c_str() + sql.size();
    bool first = true;
    // A text of several statements runs them in order; only the first takes parameters.
    while (tail && tail < end) {
        sqlite3_stmt* st = nullptr;
        const char* next = nullptr;
        // Passing the remaining length lets prepare stop at end, and next then points just past
        // the compiled statement.
        lastResult = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &st, &next);
        if (lastResult != SQLITE_OK) {
            setError(sqlite3_errmsg(db));
            return false;
        }
        // Only a text that is exactly one statement with nothing after it is cached: "select 1;"
        // qualifies, while "select 1; " or two statements do not.
        bool whole = first && st && (!next || next == end);
        tail = next;
        if (!st) continue;  // whitespace or a comment
        bool ok = runStatement(st, first ? &params : nullptr, model);
        first = false;
        // Past 64 kept statements, new ones are finalized after use, which bounds the cache; a
        // statement is kept even when its run failed, since runStatement reset it.
        if (whole && kept_.size() < kMaxKeptStatements) {
            kept_.emplace(sql, st);
        } else {
            sqlite3_finalize(st);
        }
        // A failed statement stops the script: later statements never run, and earlier ones stay
        // applied.
        if (!ok) return false;
    }
    lastResult = SQLITE_OK;
    errorMessage = nullptr;
    return true;
}

bool NSDBUtil::tableExists(const std::string& name) {
    if (!db) return false;
    // The name is bound as a parameter, and lastSql keeps the statement text.
    lastSql = "select count(*) from sqlite_master where type='table' and name =?;";
    NSDBDataModel model;
    if (!run(lastSql, {name}, &model)) return false;
    const std::string& count = model.getText(0, 0);
    // count(*) is 0 or 1 here, so the first character decides: "1" gives true and "0" gives false.
    return !count.empty() && count[0] != '0';
}

bool NSDBUtil::createTable(const std::string& sql, const std::string& name) {
    if (!db) return false;
    // An existing table is dropped first, and a failed drop stops before the create runs.
    if (tableExists(name) && !dropTable(name)) return false;
    if (!run(sql, {}, nullptr)) {
        engine::logError("create table failure\xEF\xBC\x8C" "error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                         errorMessage ? errorMessage : "");
        return false;
    }
    return true;
}

bool NSDBUtil::dropTable(const std::string& name) {
    if (!db) return false;
    // A missing table counts as already dropped.
    if (!tableExists(name)) return true;
    // A table name cannot be bound; quote it as an identifier.
    std::string quoted = "\"";
    // Embedded quotes are doubled, so the name a"b becomes "a""b".
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    if (!run("drop table " + quoted + ";", {}, nullptr)) {
        engine::logError("delete table failure\xEF\xBC\x8C" "error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                         errorMessage ? errorMessage : "");
        return false;
    }
    return true;
}

bool NSDBUtil::execute(const std::string& sql, const DBParams& params) {
    if (!db) return false;
    if (!run(sql, params, nullptr)) {
        engine::logError("execute sql failure\xEF\xBC\x8C" "error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                         errorMessage ? errorMessage : "");
        return false;
    }
    return true;
}

bool NSDBUtil::query(const std::string& sql, NSDBDataModel* model, const DBParams& params) {
    if (!db || !model) return false;
    // Clearing up front means the model holds rows of this call only, even after a failure.
    model->clear();
    if (!run(sql, params, model)) {
        engine::logError("get record failure\xEF\xBC\x8C" "error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                         errorMessage ? errorMessage : "");
        return false;
    }
    return true;
}

bool NSDBUtil::beginTransaction() {
    if (!db) return false;
    // Nested begins use savepoints named after the depth: at depth 1 this creates inner1 and moves
    // to depth 2.
    if (transactionDepth_ > 0) {
        if (!execute("savepoint inner" + std::to_string(transactionDepth_) + ";")) return false;
        ++transactionDepth_;
        return true;
    }
    // IMMEDIATE takes the write lock at once, so a busy database fails here, where the loop can
    // retry, rather than at the first write.
    bool begun = run("begin IMMEDIATE;", {}, nullptr);
    // One try plus up to 50 retries means about two and a half seconds of waiting before giving
    // up.
    for (int retry = 0; !begun && retry < 50; ++retry) {
        engine::log(" try to begin");
        sleepFor(0, 50 * 1000 * 1000);
        begun = run("begin IMMEDIATE;", {}, nullptr);
    }
    if (begun) {
        transactionDepth_ = 1;
        return true;
    }
    engine::logError("execute sql failure\xEF\xBC\x8C" "error code:%d \xEF\xBC\x8Cresonse:%s\n", lastResult,
                     errorMessage ? errorMessage : "");
    return false;
}

bool NSDBUtil::rollback() {
    // At depth 2 this rolls back to inner1 and then releases it: rollback to keeps the savepoint
    // on the stack, so a release is needed to remove it.
    if (transactionDepth_ > 1) {
        --transactionDepth_;
        std::string name = "inner" + std::to_string(transactionDepth_);
        return execute("rollback to " + name + ";") && execute("release " + name + ";");
    }
    // The depth resets before the statement runs, so even a failed rollback ends the outer count.
    transactionDepth_ = 0;
    return execute("rollback;");
}

bool NSDBUtil::commit() {
    if (transactionDepth_ > 1) {
        --transactionDepth_;
        // Release folds the savepoint's work into the enclosing level; only the outermost commit
        // writes it.
        return execute("release inner" + std::to_string(transactionDepth_) + ";");
    }
    // When commit fails but sqlite3_get_autocommit reports no open transaction, SQLite has already
    // ended it, so the depth is cleared as well.
    bool ok = execute("commit;");
    // A failed commit leaves the transaction open: the caller's rollback ends it.
    if (ok || sqlite3_get_autocommit(db)) transactionDepth_ = 0;
    return ok;
}

// Gives -1 while closed; otherwise the rowid of the last successful insert on this connection.
int64_t NSDBUtil::lastInsertId() const { return db ? sqlite3_last_insert_rowid(db) : -1; }

}  // namespace NSUI
