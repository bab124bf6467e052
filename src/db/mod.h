// The application database: a small pool of SQLite connections (at most 4, handed out in the order
// asked for, 30 s wait), statements with positional parameters, rows read by column name, and
// transactions. The bottom of db/: the files there build on it, and it calls none of them.
// `open_database` (db/open.h) opens the file at start-up; every other part of the back end runs its
// statements through the pool that AppState holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/stored_time.h"
#include "result.h"

struct sqlite3;

namespace qv::db {

// A BLOB value.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// One SQL value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// A statement parameter (bound to ?1, ?2, ... in order): text, 64-bit integer, null or bytes.
struct Param {
    Value value;

    Param(std::nullptr_t) : value(nullptr) {}
    template <class T>
        requires std::is_integral_v<T>
    Param(T number) : value(static_cast<std::int64_t>(number))
    {
    }
    Param(const char* text) : value(std::string(text)) {}
    Param(std::string_view text) : value(std::string(text)) {}
    Param(const std::string& text) : value(text) {}
    Param(std::string&& text) : value(std::move(text)) {}
    Param(const std::optional<std::string>& text) : value(text ? Value(*text) : Value(nullptr)) {}
    Param(Blob bytes) : value(std::move(bytes)) {}
};
using Params = std::vector<Param>;

// One result row, read by column name. Reading a missing column or a value of another type is a
// database error; NULL is text only for optional_text.
class Row {
public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
        : m_columns(std::move(columns)), m_values(std::move(values))
    {
    }

    Result<std::string> text(std::string_view column) const;
    Result<std::optional<std::string>> optional_text(std::string_view column) const;
    Result<std::int64_t> integer(std::string_view column) const;
    Result<Blob> blob(std::string_view column) const;
    // nullptr when the row has no such column.
    const Value* find(std::string_view column) const;
    const std::vector<Value>& values() const { return m_values; }

private:
    friend class Connection;  // refills one row in place while a query streams its rows
    std::shared_ptr<const std::vector<std::string>> m_columns;
    std::vector<Value> m_values;
};

// Called with each row of a streamed query; the row is valid only during the call. An error ends the
// query with that error.
using RowVisitor = std::function<Result<void>(const Row&)>;

struct ExecResult {
    std::int64_t rows_affected {0};
};

struct PoolOptions {
    std::filesystem::path path;
    std::size_t max_connections {4};
    std::chrono::milliseconds acquire_timeout {30'000};
    std::chrono::seconds max_lifetime {1'800};
    std::chrono::seconds idle_timeout {600};
    std::chrono::milliseconds busy_timeout {5'000};
    std::size_t statement_cache {100};
    std::chrono::milliseconds slow_acquire {2'000};
    std::chrono::milliseconds slow_statement {1'000};
    // Called with each statement's text just before it runs (tests watch and interleave with it).
    std::function<void(std::string_view sql)> statement_hook;
};

class Connection;
class Pool;

// What runs statements: a pooled connection or a transaction on one.
class Executor {
public:
    virtual ~Executor() = default;
    Result<ExecResult> execute(std::string_view sql, std::initializer_list<Param> params = {});
    Result<ExecResult> execute(std::string_view sql, const Params& params);
    Result<std::optional<Row>> fetch_optional(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params);
    Result<std::vector<Row>> fetch_all(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params);
    // Every row handed to `visit` as it is read, none kept: for long answers that are written out row
    // by row.
    Result<void> for_each_row(std::string_view sql, const Params& params, const RowVisitor& visit);
    // Several statements separated by ";", without parameters or rows (migration scripts).
    Result<void> execute_script(std::string_view script);

protected:
    virtual Connection* connection() = 0;
};

// A connection taken from the pool; goes back when dropped.
class PooledConnection : public Executor {
public:
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection);
    PooledConnection(PooledConnection&&) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection() override;

    // Marks the connection as unusable: it is closed instead of going back.
    void discard() { m_reusable = false; }

protected:
    Connection* connection() override { return m_connection.get(); }

private:
    friend class Transaction;
    std::shared_ptr<Pool> m_pool;
    std::unique_ptr<Connection> m_connection;
    bool m_reusable {true};
};

// A write transaction (BEGIN IMMEDIATE) holding one connection until commit; rolled back when dropped
// without a commit.
class Transaction : public Executor {
public:
    explicit Transaction(PooledConnection connection) : m_connection(std::move(connection)) {}
    Transaction(Transaction&&) noexcept = default;
    ~Transaction() override;

    Result<void> commit();

protected:
    Connection* connection() override;

private:
    std::optional<PooledConnection> m_connection;
    bool m_done {false};
};

// Locks that serialise read-change-store sequences of one database within the process.
struct SerialLocks {
    std::mutex settings;  // every write of the settings document
    std::mutex folders;   // every change of the folder tree
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // Opens the pool and one connection at once, so that a file that cannot be opened or configured
    // fails here.
    static Result<std::shared_ptr<Pool>> open(PoolOptions options);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A connection, in the order of asking; fails after the acquire time-out with
    // "pool timed out while waiting for an open connection".
    Result<PooledConnection> acquire();
    // A connection with a write transaction begun on it.
    Result<Transaction> begin();

    // One statement on a connection of its own; commits on its own.
    Result<ExecResult> execute(std::string_view sql, std::initializer_list<Param> params = {});
    Result<ExecResult> execute(std::string_view sql, const Params& params);
    Result<std::optional<Row>> fetch_optional(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params);
    Result<std::vector<Row>> fetch_all(std::string_view sql, std::initializer_list<Param> params = {});
    Result<std::vector<Row>> fetch_all(std::string_view sql, const Params& params);
    Result<void> for_each_row(std::string_view sql, const Params& params, const RowVisitor& visit);

    // Closes every connection at the end of the process, so that SQLite folds the write-ahead log into
    // the database file and removes it (the last connection's close does): a copy of the file alone
    // then holds the whole history. Waits at most `wait` for connections in use to come back; later
    // acquisitions, and callers still waiting for a connection, fail.
    void close(std::chrono::milliseconds wait);

    // Closes the idle connections beyond the `keep` used last. Each holds its own copy of the schema and
    // its own page cache, which a burst of parallel reads (the page's first fetches) leaves behind
    // until the connection is next taken; the pool opens them again as a later burst asks.
    void close_idle(std::size_t keep);

    // Callers waiting for a connection, and connections open (idle or in use).
    std::size_t waiting() const;
    std::size_t open_connections() const;

    SerialLocks& locks() { return m_locks; }
    const PoolOptions& options() const { return m_options; }

private:
    explicit Pool(PoolOptions options);
    friend class PooledConnection;
    // Runs `work` on a connection of its own.
    template <class Work>
    auto with_connection(Work work) -> decltype(work(std::declval<PooledConnection&>()))
    {
        auto connection = acquire();
        if (!connection) return std::move(connection).error();
        return work(*connection);
    }
    struct Waiter;

    void release(std::unique_ptr<Connection> connection, bool reusable);
    bool usable(Connection& connection) const;

    PoolOptions m_options;
    mutable std::mutex m_mutex;
    std::deque<std::unique_ptr<Connection>> m_idle;
    std::deque<Waiter*> m_waiters;
    std::size_t m_open {0};
    bool m_closed {false};
    std::condition_variable m_returned;  // a connection came back while closing
    SerialLocks m_locks;
};

// Reads every row with `read` (Row -> Result<T>); the first row that fails is the result.
template <class T, class Reader>
Result<std::vector<T>> collect_rows(const std::vector<Row>& rows, Reader read)
{
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        auto item = read(row);
        if (!item) return std::move(item).error();
        out.push_back(std::move(*item));
    }
    return out;
}

// SQLite's primary result code carried by a database error (SQLITE_BUSY, SQLITE_FULL...); 0 for none.
int sqlite_code(const AppError& error);
// Whether a database error says that the file is damaged (SQLite's corrupt or not-a-database codes).
bool is_corruption(const AppError& error);

// A new random version 4 UUID, lower-case and hyphenated.
std::string new_id();

// The database file's name inside the data folder.
inline constexpr const char* database_file_name = "quorvane.sqlite3";

}  // namespace qv::db
