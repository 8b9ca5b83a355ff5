/*
 * Stores accounts in one SQLite table, with each password kept only as a libsodium password-hash
 * string. Each call opens its own connection through OpenAccounts, and the Connection closes it
 * when it goes out of scope. Add and Remove leave their failure text in the public error field,
 * while Accepts never touches it. The constructor initialises libsodium before any hashing takes
 * place.
 */
#include "accounts.h"

#include <sodium.h>
#include <sqlite3.h>

#include <memory>
#include <mutex>

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// A connection with the accounts table in place; null, with error set, when that fails.
Connection OpenAccounts(const std::string& path, std::string& error) {
    sqlite3* connection = nullptr;
    if (sqlite3_open(path.c_str(), &connection) != SQLITE_OK) {
        error = connection ? sqlite3_errmsg(connection) : "out of memory";
        sqlite3_close(connection);
        return Connection(nullptr, sqlite3_close);
    }
    // A statement that meets a lock held by another connection retries for up to 5000 ms before it
    // fails as busy.
    sqlite3_busy_timeout(connection, 5000);
    if (sqlite3_exec(connection, "CREATE TABLE IF NOT EXISTS accounts(email TEXT PRIMARY KEY, hash TEXT NOT NULL)", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(connection);
        sqlite3_close(connection);
        return Connection(nullptr, sqlite3_close);
    }
    return Connection(connection, sqlite3_close);
}

// Prepares sql and binds first as ?1, and second as ?2 unless second is empty. It succeeds only
// when a single step completes the statement. On failure, error gets SQLite's message. The
// statement is finalized on every path.
bool Run(sqlite3* connection, const char* sql, const std::string& first, const std::string& second, std::string& error) {
    sqlite3_stmt* statement = nullptr;
    bool done = sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK;
    if (done) {
        sqlite3_bind_text(statement, 1, first.c_str(), -1, SQLITE_TRANSIENT);
        if (!second.empty()) sqlite3_bind_text(statement, 2, second.c_str(), -1, SQLITE_TRANSIENT);
        done = sqlite3_step(statement) == SQLITE_DONE;
    }
    if (!done) error = sqlite3_errmsg(connection);
    sqlite3_finalize(statement);
    return done;
}

} // namespace

AccountStore::AccountStore(std::string databasePath) : databasePath(std::move(databasePath)) {
    if (sodium_init() < 0) error = "libsodium cannot start";
}

bool AccountStore::Add(const std::string& email, const std::string& password) {
    Connection connection = OpenAccounts(databasePath, error);
    if (!connection) return false;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        error = "not enough memory to hash the password";
        return false;
    }
    // INSERT OR REPLACE makes Add overwrite the hash of an e-mail that is already stored instead
    // of failing.
    return Run(connection.get(), "INSERT OR REPLACE INTO accounts(email, hash) VALUES (?1, ?2)", email, hash, error);
}

bool AccountStore::Remove(const std::string& email) {
    Connection connection = OpenAccounts(databasePath, error);
    if (!connection || !Run(connection.get(), "DELETE FROM accounts WHERE email = ?1", email, "", error)) return false;
    // sqlite3_changes counts the rows this DELETE removed, so zero means no account had that
    // e-mail.
    if (sqlite3_changes(connection.get()) == 0) error = "no such account";
    return sqlite3_changes(connection.get()) > 0;
}

bool AccountStore::Accepts(const std::string& email, const std::string& password) {
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    if (!connection || email.empty()) return false;
    sqlite3_stmt* statement = nullptr;
    std::string hash;
    if (sqlite3_prepare_v2(connection.get(), "SELECT hash FROM accounts WHERE email = ?1", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, email.c_str(), -1, SQLITE_TRANSIENT);
        // The text is copied into hash before finalize frees the memory the column returned.
        if (sqlite3_step(statement) == SQLITE_ROW) hash = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    // One check at a time: each takes 64 MiB for a moment, and many logins at once must not
    // take many times that.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    // An empty hash, from an unknown e-mail or a failed query, is refused without any verify.
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}
