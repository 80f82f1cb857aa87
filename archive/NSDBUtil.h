// A thin SQLite wrapper: one connection, statements as text, results as NSDBDataModel.
//
// Values never become part of the statement text: every statement takes its values as
// bound parameters ("?" in the text, DBParams in order), so a patient called
// `"; drop table patient; --` is stored and matched as exactly that text.
//
// The connection is opened in multi-thread mode: SQLite itself does not serialise calls,
// so the owner must hold one lock around every use (dicomDB does). Every operation
// returns false when the connection is not open.
//
// Single statements are compiled once and kept for the life of the connection (a bulk
// import runs the same dozen statements for every file); a kept statement is reset as soon
// as its rows are read, so it never holds a read snapshot open between calls.
#pragma once

#include "archive/NSDBDataModel.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace NSUI {

using DBValue = std::variant<std::string, int64_t, double>;
using DBParams = std::vector<DBValue>;

// A row ID taken from a result text, bound as an integer (-1 when not a number).
DBValue rowId(const std::string& text);

class NSDBUtil {
public:
    NSDBUtil() = default;
    NSDBUtil(const NSDBUtil&) = delete;
    NSDBUtil& operator=(const NSDBUtil&) = delete;
    virtual ~NSDBUtil();

    // Opens (creating when missing) the database file read-write.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return db != nullptr; }

    bool tableExists(const std::string& name);
    // Drops an existing table of that name, then runs sql.
    bool createTable(const std::string& sql, const std::string& name);
    bool dropTable(const std::string& name);

    // Runs a statement (or, without params, a script of several) and discards any rows.
    bool execute(const std::string& sql, const DBParams& params = {});
    // Clears model and fills it with the rows; on error the rows read so far stay.
    bool query(const std::string& sql, NSDBDataModel* model, const DBParams& params = {});

    // "begin IMMEDIATE;", retried 50 times 50 ms apart while the database is busy. Inside a
    // transaction already begun, a savepoint instead: commit and rollback then end that
    // inner part only, and the outer transaction decides.
    bool beginTransaction();
    bool rollback();
    bool commit();
    bool inTransaction() const { return transactionDepth_ > 0; }

    int64_t lastInsertId() const;

    sqlite3* db = nullptr;
    const char* errorMessage = nullptr;  // the last failure's text (a copy); valid until the next call
    std::string lastSql;
    int32_t lastResult = 0;

private:
    // Keeps a copy of SQLite's text: the connection's own is freed by the next call on it,
    // a statement's reset included.
    void setError(const char* text) {
        errorText_ = text ? text : "";
        errorMessage = errorText_.c_str();
    }
    std::string errorText_;
    static constexpr size_t kMaxKeptStatements = 64;

    int transactionDepth_ = 0;
    std::unordered_map<std::string, sqlite3_stmt*> kept_;

    bool run(const std::string& sql, const DBParams& params, NSDBDataModel* model);
    // Binds, steps and resets one compiled statement.
    bool runStatement(sqlite3_stmt* st, const DBParams* params, NSDBDataModel* model);
    void forgetStatements();
};

}  // namespace NSUI
