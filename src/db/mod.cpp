/*
 * Runs SQL on SQLite connections and shares a limited number of them between threads. A caller's
 * statement passes from Pool or Transaction through an Executor to `Connection::run`, which
 * prepares or reuses the statement, binds the parameters, and collects the rows or streams them to
 * a visitor. `Pool::acquire` hands out connections and the destructor of PooledConnection gives
 * them back through `Pool::release`, which passes them straight to the longest waiting caller.
 * SQLite's result code travels inside the error text, from which `sqlite_code` reads it back.
 */
#include "db/mod.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <unordered_map>

#include "log.h"

namespace qv::db {

namespace {

constexpr std::string_view log_target = "quorvane_lib::db";

const char* type_name(const Value& value)
{
    // The numbers are the positions of the alternatives in the Value variant; reordering that type
    // would mislabel values here without a compile error.
    switch (value.index()) {
    case 0: return "NULL";
    case 1: return "INTEGER";
    case 2: return "REAL";
    case 3: return "TEXT";
    default: return "BLOB";
    }
}

// A database failure said by its cause; the database's own words go to the log.
AppError failure(std::string_view cause, std::string text)
{
    log::warn(log_target, "{}", text);
    return AppError::db(std::string(cause), std::move(text));
}

// The sentence for an SQLite result code (primary or extended).
std::string_view cause_of_code(int code)
{
    // The low byte of an extended code is its primary code: 266 (a read failure) & 0xff is 10,
    // SQLITE_IOERR, so extended variants need no cases of their own.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "db.locked";
    case SQLITE_FULL: return "db.full";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return "db.read_only";
    case SQLITE_CANTOPEN: return "db.cannot_open";
    case SQLITE_IOERR: return "db.io";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "db.damaged";
    default: return "db.failed";
    }
}

// SQLite's failure with its code, in the form sqlite_code reads back.
AppError sqlite_failure(int code, const char* text)
{
    // The "(code: N) " prefix is a contract with `sqlite_code`, which looks for it at the very
    // start of the text.
    return failure(cause_of_code(code), fmt::format("(code: {}) {}", code, text));
}

AppError decode_error(std::string_view column, const char* expected, const Value& found)
{
    return failure("db.unreadable", fmt::format("error occurred while decoding column \"{}\": mismatched types; "
                                                "expected {}, found {}",
                                                column, expected, type_name(found)));
}

AppError no_column(std::string_view column)
{
    return failure("db.unreadable", fmt::format("no column found for name: {}", column));
}

}  // namespace

// ---- rows ----

const Value* Row::find(std::string_view column) const
{
    // Column names are held apart from the values and shared by the rows of one result. When a
    // query yields the same name twice, the first column wins. The pointer returned is into this
    // row and lives no longer than it.
    const auto& names = *m_columns;
    for (std::size_t i = 0; i < names.size() && i < m_values.size(); ++i)
        if (names[i] == column) return &m_values[i];
    return nullptr;
}

Result<std::string> Row::text(std::string_view column) const
{
    const Value* v = find(column);
    if (!v) return no_column(column);
    // No conversion takes place: NULL or a number in the column is a decoding error. Columns that
    // may be NULL go through `optional_text`.
    if (auto* s = std::get_if<std::string>(v)) return *s;
    return decode_error(column, "TEXT", *v);
}

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const
{
    const Value* v = find(column);
    if (!v) return no_column(column);
    // NULL is a normal answer here, while a column missing from the query is still an error.
    if (std::holds_alternative<std::nullptr_t>(*v)) return std::optional<std::string> {};
    if (auto* s = std::get_if<std::string>(v)) return std::optional<std::string> {*s};
    return decode_error(column, "TEXT", *v);
}

Result<std::int64_t> Row::integer(std::string_view column) const
{
    const Value* v = find(column);
    if (!v) return no_column(column);
    // Only a value stored as INTEGER is accepted; a REAL such as 2.0 is a decoding error.
    if (auto* n = std::get_if<std::int64_t>(v)) return *n;
    return decode_error(column, "INTEGER", *v);
}

Result<Blob> Row::blob(std::string_view column) const
{
    const Value* v = find(column);
    if (!v) return no_column(column);
    if (auto* b = std::get_if<Blob>(v)) return *b;
    return decode_error(column, "BLOB", *v);
}

// ---- connections ----

// How many of a statement's rows are kept: all of them, or the first alone (the rest are not stepped through).
enum class Rows { All, First };

// One SQLite handle with its cache of prepared statements. It does no locking of its own: the pool
// lends it to one holder at a time.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const PoolOptions& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement; rows are collected into `rows` when it is given (only the first with `Rows::First`).
    Result<ExecResult> run(std::string_view sql, const Param* params, std::size_t count, std::vector<Row>* rows,
                           Rows kept, const RowVisitor* visit = nullptr);
    Result<void> script(std::string_view sql);
    // SQLite switches autocommit off between BEGIN and the matching COMMIT or ROLLBACK.
    bool in_transaction() const { return sqlite3_get_autocommit(m_db) == 0; }

    // Age since opening and time since last return; `Pool::usable` retires a connection by either.
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point idle_since;

private:
    explicit Connection(const PoolOptions& options) : m_options(options) {}
    AppError error() const;
    Result<sqlite3_stmt*> prepare(std::string_view sql);

    // A reference to the pool's own options, so a connection must not outlive its pool;
    // PooledConnection ensures this by holding the pool.
    const PoolOptions& m_options;
    sqlite3* m_db {nullptr};
    using Entry = std::pair<std::string, sqlite3_stmt*>;
    std::list<Entry> m_lru;  // most recently used first
    // The keys are views of the strings held in `m_lru`, so an entry must leave this map before
    // its list node is destroyed.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> m_cache;
};

AppError Connection::error() const
{
    // Reads the handle's latest failure, so it must be called before any other call on the same
    // handle replaces it.
    return sqlite_failure(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db));
}

Result<std::unique_ptr<Connection>> Connection::open(const PoolOptions& options)
{
    std::unique_ptr<Connection> c(new Connection(options));
    // NOMUTEX drops SQLite's own locking per connection, which holds only while a connection is
    // used by one thread at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(options.path.c_str(), &c->m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open normally still yields a handle that carries the message; without one, only
        // the result code can be described. The `unique_ptr` closes the handle in both cases.
        if (!c->m_db) return sqlite_failure(rc, sqlite3_errstr(rc));
        return c->error();
    }
    sqlite3_extended_result_codes(c->m_db, 1);
    sqlite3_busy_timeout(c->m_db, static_cast<int>(options.busy_timeout.count()));
    // The history's writes are small (a take is a few pages), so SQLite's default of folding the log in
    // every 1,000 pages left a whole session's takes in the log alone; fold it in every ~400 kB and keep
    // its file from staying large after a big transaction.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL",
                               "PRAGMA wal_autocheckpoint = 100", "PRAGMA journal_size_limit = 1048576"})
        if (sqlite3_exec(c->m_db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) return c->error();
    c->created = c->idle_since = std::chrono::steady_clock::now();
    return c;
}

Connection::~Connection()
{
    // Statements go first: `sqlite3_close_v2` would otherwise put off the real closing until the
    // last of them was finalized.
    for (auto& [sql, stmt] : m_lru) sqlite3_finalize(stmt);
    if (m_db) sqlite3_close_v2(m_db);
}

Result<sqlite3_stmt*> Connection::prepare(std::string_view sql)
{
    if (auto it = m_cache.find(sql); it != m_cache.end()) {
        // Marks the statement as most recently used. `splice` relinks the node without moving it,
        // so the iterators and string views in the map stay valid.
        m_lru.splice(m_lru.begin(), m_lru, it->second);
        return it->second->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK)
        return error();
    // SQLite accepts text that is empty or only a comment and returns no statement for it.
    if (!stmt) return failure("db.failed", "empty statement");
    if (m_options.statement_cache == 0) return stmt;  // caller finalizes (see run)
    m_lru.emplace_front(std::string(sql), stmt);
    // The key views the copy in the list and not the caller's `sql`, whose storage may be gone
    // after this call.
    m_cache.emplace(m_lru.front().first, m_lru.begin());
    // Drops the least recently used statement. With room for 2, preparing A, B and C makes the
    // list C, B, A, and A is finalized. The new statement is at the front, so it is never the one
    // dropped.
    if (m_lru.size() > m_options.statement_cache) {
        auto& last = m_lru.back();
        m_cache.erase(last.first);
        sqlite3_finalize(last.second);
        m_lru.pop_back();
    }
    return stmt;
}

Result<ExecResult> Connection::run(std::string_view sql, const Param* params, std::size_t count, std::vector<Row>* rows,
                                   Rows kept, const RowVisitor* visit)
{
    if (m_options.statement_hook) m_options.statement_hook(sql);
    auto prepared = prepare(sql);
    if (!prepared) return std::move(prepared).error();
    sqlite3_stmt* stmt = *prepared;
    // Cleans up on every way out, including failed binds and visitors. Without the reset, a cached
    // statement left in mid-query would keep its read lock; clearing the bindings drops pointers
    // into the caller's parameters. With caching off, nothing else owns the statement, so it is
    // finalized instead.
    struct Reset {
        sqlite3_stmt* stmt;
        bool finalize;
        ~Reset()
        {
            if (finalize) {
                sqlite3_finalize(stmt);
            } else {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
        }
    } reset {stmt, m_options.statement_cache == 0};

    // Parameters count from 1 in SQLite, so `params[0]` is `?1`. Text and blobs are bound as
    // SQLITE_STATIC, without a copy, so the parameters must stay unchanged until this function
    // returns.
    for (std::size_t i = 0; i < count; ++i) {
        int index = static_cast<int>(i + 1);
        int rc = std::visit(
            [&](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return sqlite3_bind_null(stmt, index);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    return sqlite3_bind_int64(stmt, index, v);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(stmt, index, v);
                else if constexpr (std::is_same_v<T, std::string>)
                    return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
                else
                    return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
            },
            params[i].value);
        if (rc != SQLITE_OK) return error();
    }

    auto started = std::chrono::steady_clock::now();
    // Filled at the first row and then shared, so a large result stores its column names once.
    std::shared_ptr<std::vector<std::string>> columns;
    std::optional<Row> streamed;
    while (true) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return error();
        // Nothing to collect, but the statement still has to be stepped to its end to take full
        // effect.
        if (!rows && !visit) continue;
        int n = sqlite3_column_count(stmt);
        if (!columns) {
            columns = std::make_shared<std::vector<std::string>>();
            for (int i = 0; i < n; ++i) columns->emplace_back(sqlite3_column_name(stmt, i));
            if (visit) streamed.emplace(columns, std::vector<Value>(n));
        }
        // A streamed query refills one row, reusing its strings' storage.
        std::vector<Value> fresh;
        // When streaming, the values are written into the one reused row; otherwise into `fresh`,
        // which is moved into the result below.
        std::vector<Value>& values = visit ? streamed->m_values : fresh;
        if (!visit) values.resize(n);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: values[i] = static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)); break;
            case SQLITE_FLOAT: values[i] = sqlite3_column_double(stmt, i); break;
            case SQLITE_TEXT: {
                // The text is asked for before its length, since `sqlite3_column_bytes` then
                // measures that same UTF-8 form. Using the length keeps text with embedded NULs
                // whole.
                auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                std::string_view text(p, sqlite3_column_bytes(stmt, i));
                if (auto* kept = std::get_if<std::string>(&values[i]))
                    kept->assign(text);
                else
                    values[i] = std::string(text);
                break;
            }
            case SQLITE_BLOB: {
                // A blob of zero length comes back as a null pointer, hence the substitute below;
                // it remains a Blob and does not turn into NULL.
                auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                values[i] = Blob {std::string(p ? p : "", sqlite3_column_bytes(stmt, i))};
                break;
            }
            default: values[i] = nullptr;
            }
        }
        if (visit) {
            // An error from the visitor ends the query and becomes its result. The row is
            // overwritten by the next step, so a visitor must copy what it wants to keep.
            QV_TRY((*visit)(*streamed));
            continue;
        }
        rows->emplace_back(columns, std::move(fresh));
        if (kept == Rows::First) {
            // A pure read can stop after its first row; the guard's reset abandons the rest.
            if (sqlite3_stmt_readonly(stmt)) break;
            // A statement that writes (DELETE ... RETURNING) is run to its end here: a failure there,
            // such as a trigger meeting a damaged index, would otherwise pass unseen in the reset
            // while SQLite rolls the transaction back.
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) return error();
            break;
        }
    }
    if (std::chrono::steady_clock::now() - started > m_options.slow_statement)
        log::warn(log_target, "slow statement: execution time exceeded alert threshold");
    // SQLite counts the rows of the last completed INSERT, UPDATE or DELETE on this connection, so
    // after a SELECT the number is left over from an earlier statement.
    return ExecResult {sqlite3_changes64(m_db)};
}

Result<void> Connection::script(std::string_view sql)
{
    if (m_options.statement_hook) m_options.statement_hook(sql);
    // Copied because `sqlite3_exec` needs a terminating NUL, which a view does not promise. The
    // statements run in turn up to the first failure, and no transaction is opened here to undo
    // the earlier ones.
    std::string text(sql);
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return error();
    return {};
}

// ---- executors ----

Result<ExecResult> Executor::execute(std::string_view sql, std::initializer_list<Param> params)
{
    return connection()->run(sql, params.begin(), params.size(), nullptr, Rows::All);
}

Result<ExecResult> Executor::execute(std::string_view sql, const Params& params)
{
    return connection()->run(sql, params.data(), params.size(), nullptr, Rows::All);
}

namespace {

Result<std::optional<Row>> first_row(Result<ExecResult> ran, std::vector<Row>& rows)
{
    // The error is checked before the rows, so a failed query is never mistaken for one that found
    // nothing.
    if (!ran) return std::move(ran).error();
    if (rows.empty()) return std::optional<Row> {};
    return std::optional<Row> {std::move(rows.front())};
}

}  // namespace

Result<std::optional<Row>> Executor::fetch_optional(std::string_view sql, std::initializer_list<Param> params)
{
    std::vector<Row> rows;
    return first_row(connection()->run(sql, params.begin(), params.size(), &rows, Rows::First), rows);
}

Result<std::optional<Row>> Executor::fetch_optional(std::string_view sql, const Params& params)
{
    std::vector<Row> rows;
    return first_row(connection()->run(sql, params.data(), params.size(), &rows, Rows::First), rows);
}

Result<std::vector<Row>> Executor::fetch_all(std::string_view sql, std::initializer_list<Param> params)
{
    std::vector<Row> rows;
    QV_TRY(connection()->run(sql, params.begin(), params.size(), &rows, Rows::All));
    return rows;
}

Result<std::vector<Row>> Executor::fetch_all(std::string_view sql, const Params& params)
{
    std::vector<Row> rows;
    QV_TRY(connection()->run(sql, params.data(), params.size(), &rows, Rows::All));
    return rows;
}

Result<void> Executor::for_each_row(std::string_view sql, const Params& params, const RowVisitor& visit)
{
    QV_TRY(connection()->run(sql, params.data(), params.size(), nullptr, Rows::All, &visit));
    return {};
}

Result<void> Executor::execute_script(std::string_view script)
{
    return connection()->script(script);
}

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection)
    : m_pool(std::move(pool)), m_connection(std::move(connection))
{
}

// The move empties both pointers of `other`, so its destructor returns nothing and the connection
// is released exactly once.
PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : m_pool(std::move(other.m_pool)), m_connection(std::move(other.m_connection)), m_reusable(other.m_reusable)
{
}

PooledConnection::~PooledConnection()
{
    if (m_pool && m_connection) {
        // A connection left inside a transaction is not handed to the next caller.
        bool reusable = m_reusable && !m_connection->in_transaction();
        m_pool->release(std::move(m_connection), reusable);
    }
}

Connection* Transaction::connection()
{
    return m_connection ? m_connection->m_connection.get() : nullptr;
}

Transaction::~Transaction()
{
    // Leaving scope without `commit` undoes the work, which is what lets callers return early on
    // an error.
    if (m_done || !m_connection || !m_connection->m_connection) return;
    auto* c = m_connection->m_connection.get();
    // SQLite ends the transaction by itself on some failures, such as a full disk; a ROLLBACK
    // would then fail and cost a usable connection, so the state is asked first.
    if (c->in_transaction() && !c->run("ROLLBACK", nullptr, 0, nullptr, Rows::All)) m_connection->discard();
}

Result<void> Transaction::commit()
{
    // Set before COMMIT runs: from here on this method deals with the outcome, and the destructor
    // does nothing more.
    m_done = true;
    auto* c = connection();
    if (auto committed = c->run("COMMIT", nullptr, 0, nullptr, Rows::All); !committed) {
        // A COMMIT can fail and leave the transaction open, for instance when the database is
        // busy. It is then rolled back, and the connection is discarded if even that fails.
        if (c->in_transaction() && !c->run("ROLLBACK", nullptr, 0, nullptr, Rows::All)) m_connection->discard();
        return std::move(committed).error();
    }
    return {};
}

// ---- the pool ----

struct Pool::Waiter {
    // A Waiter lives on the stack of the thread blocked in `acquire`, and the queue holds only a
    // pointer to it. Its fields are read and written under the pool's mutex.
    std::condition_variable cv;
    bool granted {false};
    bool refused {false};                    // the pool closed while it waited
    std::unique_ptr<Connection> connection;  // empty with `granted`: a free slot to open one in
};

namespace {

AppError pool_closed()
{
    return failure("db.closed", "the database was closed as the app quits");
}

}  // namespace

Pool::Pool(PoolOptions options) : m_options(std::move(options)) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::open(PoolOptions options)
{
    // Opens one connection at once, so a wrong path or an unreadable file fails here and not at
    // the first query. On return that connection goes back to the pool as idle.
    std::shared_ptr<Pool> pool(new Pool(std::move(options)));
    auto first = pool->acquire();
    if (!first) return std::move(first).error();
    return pool;
}

bool Pool::usable(Connection& c) const
{
    auto now = std::chrono::steady_clock::now();
    // Age, idle time and a leftover transaction are checked first, as they cost no query; the
    // trial SELECT then shows that the connection still answers.
    if (now - c.created > m_options.max_lifetime) return false;
    if (now - c.idle_since > m_options.idle_timeout) return false;
    if (c.in_transaction()) return false;
    std::vector<Row> rows;
    return c.run("SELECT 1", nullptr, 0, &rows, Rows::First).ok() && rows.size() == 1;
}

// Gets a place under the mutex and does the slow work, testing or opening a connection, after
// letting it go. `m_open` counts places and not just live connections: idle ones, those lent out
// and those still being opened.
Result<PooledConnection> Pool::acquire()
{
    auto started = std::chrono::steady_clock::now();
    std::unique_ptr<Connection> connection;
    {
        std::unique_lock lock(m_mutex);
        if (m_closed) return pool_closed();
        bool slot = false;
        // While others wait, a newcomer joins the queue even if something is free, so callers are
        // served in order of arrival.
        if (m_waiters.empty()) {
            if (!m_idle.empty()) {
                connection = std::move(m_idle.back());
                m_idle.pop_back();
                slot = true;
            } else if (m_open < m_options.max_connections) {
                // Counted before the connection is opened, so threads opening at the same time
                // cannot exceed the maximum between them.
                ++m_open;
                slot = true;
            }
        }
        if (!slot) {
            Waiter waiter;
            m_waiters.push_back(&waiter);
            // The deadline runs from the start of the call. On a timeout the entry has to leave
            // the queue, because it points to a local variable that is about to vanish.
            if (!waiter.cv.wait_until(lock, started + m_options.acquire_timeout, [&] { return waiter.granted; })) {
                m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
                return failure("db.busy", "pool timed out while waiting for an open connection");
            }
            if (waiter.refused) return pool_closed();
            // May be empty: the caller was then given only a place and opens its own connection
            // below. The place is already counted in `m_open`.
            connection = std::move(waiter.connection);
        }
    }
    // An unfit connection is closed and replaced within the same place, so the count stays as it
    // is.
    if (connection && !usable(*connection)) connection.reset();
    if (!connection) {
        auto opened = Connection::open(m_options);
        if (!opened) {
            // Gives the place back, to the next waiter or to the count. Without this, each failed
            // open would shrink the pool for good.
            release(nullptr, false);
            return std::move(opened).error();
        }
        connection = std::move(*opened);
    }
    if (std::chrono::steady_clock::now() - started > m_options.slow_acquire)
        log::warn(log_target, "acquired connection, but time to acquire exceeded slow threshold");
    return PooledConnection(shared_from_this(), std::move(connection));
}

void Pool::release(std::unique_ptr<Connection> connection, bool reusable)
{
    // Declared before the lock and therefore destroyed after it: in the ordinary case a discarded
    // connection is closed without holding up other callers.
    std::unique_ptr<Connection> closing;
    std::lock_guard lock(m_mutex);
    if (!reusable) closing = std::move(connection);
    if (m_closed) {
        // Closed before it counts as returned: the close that waits for it returns only once the last
        // connection has folded the log into the file, and the process may end right after.
        connection.reset();
        closing.reset();
        --m_open;
        m_returned.notify_all();
        return;
    }
    // Hands over directly without touching `m_open`, as the place only changes hands. If the
    // connection was discarded, the waiter receives the bare place.
    if (!m_waiters.empty()) {
        Waiter* next = m_waiters.front();
        m_waiters.pop_front();
        next->connection = std::move(connection);
        next->granted = true;
        // Notified under the lock: the waiter cannot wake, return and destroy its condition
        // variable before this call is done with it.
        next->cv.notify_one();
        return;
    }
    if (connection) {
        connection->idle_since = std::chrono::steady_clock::now();
        m_idle.push_back(std::move(connection));
    } else {
        // No connection and nobody waiting, so the place itself is given up.
        --m_open;
    }
}

void Pool::close_idle(std::size_t keep)
{
    std::deque<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard lock(m_mutex);
        // Released connections go to the back: the front ones were used longest ago.
        while (m_idle.size() > keep) {
            closing.push_back(std::move(m_idle.front()));
            m_idle.pop_front();
            --m_open;
        }
    }
    // Closed outside the lock: a caller asking meanwhile need not wait for it.
}

void Pool::close(std::chrono::milliseconds wait)
{
    std::deque<std::unique_ptr<Connection>> closing;
    bool all_back = false;
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        for (Waiter* waiter : m_waiters) {
            // `granted` is what the waiting thread tests, so it must be set as well to wake it;
            // `refused` then tells it why it got nothing.
            waiter->refused = waiter->granted = true;
            waiter->cv.notify_one();
        }
        m_waiters.clear();
        closing = std::move(m_idle);
        m_idle.clear();
        // What remains counted are the connections in use or being opened, and the wait below is
        // for those.
        m_open -= closing.size();
        closing.clear();  // under the lock: a connection coming back meanwhile waits its turn
        // Waiting lets go of the mutex, so `release` can run and signal each return. The wait is
        // limited, and a statement that never ends cannot block quitting forever.
        all_back = m_returned.wait_for(lock, wait, [&] { return m_open == 0; });
    }
    if (all_back) return;
    // A connection still in use keeps the log from being folded in by a close: try a checkpoint.
    log::warn(log_target, "closing the database while {} connection(s) are still in use", open_connections());
    // Opened directly and not through `acquire`, which refuses everyone once the pool is closed.
    auto checkpointer = Connection::open(m_options);
    if (!checkpointer) return;
    if (auto done = (*checkpointer)->script("PRAGMA wal_checkpoint(TRUNCATE)"); !done)
        log::warn(log_target, "could not fold the write-ahead log into the database: {}", error_message(done.error()));
}

Result<Transaction> Pool::begin()
{
    auto connection = acquire();
    if (!connection) return std::move(connection).error();
    // IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not
    // halfway through the work. If it fails, the connection goes back to the pool as this function
    // returns.
    QV_TRY(connection->execute("BEGIN IMMEDIATE"));
    return Transaction(std::move(*connection));
}

std::size_t Pool::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

std::size_t Pool::open_connections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

Result<ExecResult> Pool::execute(std::string_view sql, std::initializer_list<Param> params)
{
    // The connection is borrowed for this one call, so a later call may run on another. Statements
    // that must succeed or fail together belong in a Transaction from `begin`.
    return with_connection([&](PooledConnection& c) { return c.execute(sql, params); });
}

Result<ExecResult> Pool::execute(std::string_view sql, const Params& params)
{
    return with_connection([&](PooledConnection& c) { return c.execute(sql, params); });
}

Result<std::optional<Row>> Pool::fetch_optional(std::string_view sql, std::initializer_list<Param> params)
{
    return with_connection([&](PooledConnection& c) { return c.fetch_optional(sql, params); });
}

Result<std::optional<Row>> Pool::fetch_optional(std::string_view sql, const Params& params)
{
    return with_connection([&](PooledConnection& c) { return c.fetch_optional(sql, params); });
}

Result<std::vector<Row>> Pool::fetch_all(std::string_view sql, std::initializer_list<Param> params)
{
    return with_connection([&](PooledConnection& c) { return c.fetch_all(sql, params); });
}

Result<std::vector<Row>> Pool::fetch_all(std::string_view sql, const Params& params)
{
    return with_connection([&](PooledConnection& c) { return c.fetch_all(sql, params); });
}

Result<void> Pool::for_each_row(std::string_view sql, const Params& params, const RowVisitor& visit)
{
    return with_connection([&](PooledConnection& c) { return c.for_each_row(sql, params, visit); });
}

int sqlite_code(const AppError& error)
{
    // Connection::error writes "(code: <extended code>) <text>".
    const auto* wrapped = error.kind() == AppError::Kind::Db ? error.wrapped() : nullptr;
    constexpr std::string_view prefix = "(code: ";
    // Answers 0 for errors that did not come from SQLite, such as a pool timeout or a decoding
    // failure.
    if (!wrapped || !std::string_view(wrapped->text).starts_with(prefix)) return 0;
    // `atoi` stops at the closing bracket. "(code: 779) ..." gives 779 & 0xff = 11,
    // SQLITE_CORRUPT, so callers compare with primary codes only.
    return std::atoi(wrapped->text.c_str() + prefix.size()) & 0xff;
}

bool is_corruption(const AppError& error)
{
    int primary = sqlite_code(error);
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// ---- ids ----

std::string new_id()
{
    uuid_t raw;
    uuid_generate_random(raw);
    // 36 characters of text and the terminating NUL.
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

}  // namespace qv::db
