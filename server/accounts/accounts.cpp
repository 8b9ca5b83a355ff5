/*
 * Keeps accounts, their sessions and their remembered addresses in one SQLite file, with passwords
 * stored only as libsodium password-hash strings. Most methods open a fresh connection through
 * OpenAccounts, which also creates any missing table, and close it on return. Only Stamp keeps a
 * lasting reader connection under stampsMutex, together with a cache from e-mail to hash that it
 * reloads when the file changes. Add, ChangePassword, Remove and List report failure in the public
 * error field, while the others drop theirs. A password change deletes the account's sessions, and
 * removal deletes its sessions and addresses too.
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
    // A statement that meets a lock held by another connection, in this process or another,
    // retries for up to 5000 ms before it fails as busy.
    sqlite3_busy_timeout(connection, 5000);
    // Every open creates whichever of the three tables is missing, so no call depends on another
    // having run first.
    if (sqlite3_exec(connection,
                     "CREATE TABLE IF NOT EXISTS accounts(email TEXT PRIMARY KEY, hash TEXT NOT NULL);"
                     "CREATE TABLE IF NOT EXISTS sessions(digest TEXT PRIMARY KEY, email TEXT NOT NULL, used_at INTEGER NOT NULL)"
                     " WITHOUT ROWID;"
                     "CREATE TABLE IF NOT EXISTS addresses(email TEXT NOT NULL, address TEXT NOT NULL, PRIMARY KEY(email, address))"
                     " WITHOUT ROWID",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(connection);
        sqlite3_close(connection);
        return Connection(nullptr, sqlite3_close);
    }
    return Connection(connection, sqlite3_close);
}

// Binds first as ?1 and, unless it is empty, second as ?2. It succeeds only when one step
// completes the statement, and on failure error gets SQLite's message.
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


// The password's Argon2id hash; "" when there is not memory enough to make it.
std::string PasswordHash(const std::string& password) {
    // The string holds the algorithm, limits, salt and hash together, and the salt is new each
    // time, so two hashes of one password differ.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hash;
}

} // namespace

AccountStore::AccountStore(std::string databasePath) : databasePath(std::move(databasePath)) {
    // A failure here is only recorded in error; the object is still built.
    if (sodium_init() < 0) error = "libsodium cannot start";
}

// sqlite3_close treats a null pointer as a no-op.
AccountStore::~AccountStore() { sqlite3_close(reader); }

bool AccountStore::Add(const std::string& email, const std::string& password) {
    Connection connection = OpenAccounts(databasePath, error);
    if (!connection) return false;
    std::string hash = PasswordHash(password);
    if (hash.empty()) {
        error = "not enough memory to hash the password";
        return false;
    }
    // A plain INSERT fails when the e-mail, the primary key, already exists, so Add never
    // overwrites a password.
    if (Run(connection.get(), "INSERT INTO accounts(email, hash) VALUES (?1, ?2)", email, hash, error)) return true;
    // SQLite's constraint message is replaced by a pointer to the command that changes passwords.
    if (error.find("UNIQUE constraint failed") != std::string::npos) error = "exists, use account passwd";
    return false;
}

bool AccountStore::ChangePassword(const std::string& email, const std::string& password) {
    Connection connection = OpenAccounts(databasePath, error);
    // The hash is made even when opening failed; when both fail, the hashing message replaces the
    // opening one in error.
    std::string hash = PasswordHash(password);
    if (!connection || hash.empty()) {
        if (hash.empty()) error = "not enough memory to hash the password";
        return false;
    }
    if (!Run(connection.get(), "UPDATE accounts SET hash = ?2 WHERE email = ?1", email, hash, error)) return false;
    // An UPDATE that matches no row still succeeds, so sqlite3_changes is what tells that the
    // account is missing.
    if (sqlite3_changes(connection.get()) == 0) {
        error = "no such account";
        return false;
    }
    // Its sessions end, in a running server too (it sees the account change).
    return Run(connection.get(), "DELETE FROM sessions WHERE email = ?1", email, "", error);
}

// An empty result means either no accounts or a store that could not be opened, and only the
// second case sets error.
std::vector<std::string> AccountStore::List() {
    std::vector<std::string> emails;
    Connection connection = OpenAccounts(databasePath, error);
    sqlite3_stmt* statement = nullptr;
    if (connection && sqlite3_prepare_v2(connection.get(), "SELECT email FROM accounts ORDER BY email", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW) emails.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return emails;
}

std::string AccountStore::Stamp(const std::string& email) {
    std::lock_guard<std::mutex> lock(stampsMutex);
    if (!reader) {
        std::string ignored;
        // The reader is opened on first use and kept open; release moves ownership from the
        // Connection into the reader field.
        reader = OpenAccounts(databasePath, ignored).release();
        if (!reader) return {};
    }
    // The accounts are read again only when a connection, of this process or another, changed them.
    std::int64_t version = -1;
    sqlite3_stmt* statement = nullptr;
    // data_version changes when another connection commits to the file. The reader only reads, so
    // writes made through this store's other methods are seen too.
    if (sqlite3_prepare_v2(reader, "PRAGMA data_version", -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    if (version != readVersion) {
        readVersion = version;
        // The whole map is rebuilt, so an account that was removed drops out of it.
        stamps.clear();
        if (sqlite3_prepare_v2(reader, "SELECT email, hash FROM accounts", -1, &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                stamps[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        sqlite3_finalize(statement);
    }
    // The stamp is the stored hash string. It changes whenever a password is set, even to the same
    // one because of the new salt, and it is empty for an unknown e-mail.
    auto found = stamps.find(email);
    return found == stamps.end() ? std::string() : found->second;
}

bool AccountStore::Remove(const std::string& email) {
    Connection connection = OpenAccounts(databasePath, error);
    if (!connection || !Run(connection.get(), "DELETE FROM accounts WHERE email = ?1", email, "", error)) return false;
    if (sqlite3_changes(connection.get()) == 0) {
        error = "no such account";
        return false;
    }
    // && stops at the first DELETE that fails, leaving its message in error.
    return Run(connection.get(), "DELETE FROM sessions WHERE email = ?1", email, "", error) &&
           Run(connection.get(), "DELETE FROM addresses WHERE email = ?1", email, "", error);
}

void AccountStore::RememberAddress(const std::string& email, const std::string& address) {
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    // OR IGNORE turns a second remembering of the same pair, its primary key, into a no-op.
    if (connection) Run(connection.get(), "INSERT OR IGNORE INTO addresses(email, address) VALUES (?1, ?2)", email, address, ignored);
}

void AccountStore::ForgetAddress(const std::string& email, const std::string& address) {
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    if (connection) Run(connection.get(), "DELETE FROM addresses WHERE email = ?1 AND address = ?2", email, address, ignored);
}

std::vector<std::pair<std::string, std::string>> AccountStore::RememberedAddresses() {
    std::vector<std::pair<std::string, std::string>> remembered;
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    sqlite3_stmt* statement = nullptr;
    if (connection && sqlite3_prepare_v2(connection.get(), "SELECT email, address FROM addresses", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            remembered.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    sqlite3_finalize(statement);
    return remembered;
}

void AccountStore::KeepSession(const StoredSession& session) {
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    sqlite3_stmt* statement = nullptr;
    // OR REPLACE on the digest key means keeping a session again overwrites its e-mail and
    // used_at.
    if (connection && sqlite3_prepare_v2(connection.get(), "INSERT OR REPLACE INTO sessions(digest, email, used_at) VALUES (?1, ?2, ?3)",
                                         -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, session.tokenDigest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, session.account.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 3, session.usedAt);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
}

void AccountStore::ForgetSession(const std::string& tokenDigest) {
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    if (connection) Run(connection.get(), "DELETE FROM sessions WHERE digest = ?1", tokenDigest, "", ignored);
}

std::vector<AccountCheck::StoredSession> AccountStore::StoredSessions() {
    std::vector<StoredSession> stored;
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    sqlite3_stmt* statement = nullptr;
    if (connection && sqlite3_prepare_v2(connection.get(), "SELECT digest, email, used_at FROM sessions", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            stored.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), sqlite3_column_int64(statement, 2)});
    sqlite3_finalize(statement);
    return stored;
}

bool AccountStore::Accepts(const std::string& email, const std::string& password) {
    std::string ignored;
    Connection connection = OpenAccounts(databasePath, ignored);
    if (!connection || email.empty()) return false;
    sqlite3_stmt* statement = nullptr;
    std::string hash;
    if (sqlite3_prepare_v2(connection.get(), "SELECT hash FROM accounts WHERE email = ?1", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, email.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) hash = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    // One check at a time: each takes 64 MiB for a moment, and many logins at once must not
    // take many times that.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    if (hash.empty()) {
        // No such account: a check all the same, against a hash no password matches.
        static const std::string nobody = PasswordHash(std::to_string(randombytes_random()) + std::to_string(randombytes_random()));
        (void)!crypto_pwhash_str_verify(nobody.c_str(), password.data(), password.size());
        // The verify's result is dropped, so a missing e-mail costs the same hashing work as a
        // wrong password. nobody is built once, at the first such check, while the lock is held.
        return false;
    }
    // The verify reads the salt and limits from the stored string itself.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}
