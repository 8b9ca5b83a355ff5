/*
 * Keeps login sessions in memory by the digest of their token; the token itself goes only to the
 * client. Open stores the session through AccountCheck and then adds it. Live looks a token up,
 * ends sessions idle past thirty days or whose account's stamp has changed, and writes the last
 * use back to storage at most hourly. Add evicts an account's least recently used session once it
 * holds more than PerAccount. End must be called with the mutex held. Restore reloads stored
 * sessions at start.
 */
#include "sessions.h"

#include <sodium.h>
#include <sys/random.h>

#include <chrono>
#include <optional>

namespace {

// A session unused this long has ended; its last use is stored again at most this often.
constexpr std::int64_t UnusedSeconds = 30 * 24 * 3600;
constexpr std::int64_t StoreSeconds = 3600;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += {hex[bytes[i] >> 4], hex[bytes[i] & 15]};
    return text;
}

// 128 bits from the system's random source, in hex.
std::string NewToken() {
    unsigned char random[16];
    // Retries until all 16 bytes are filled; a call that returns zero or less is simply made
    // again.
    for (std::size_t got = 0; got < sizeof random;) {
        ssize_t more = getrandom(random + got, sizeof random - got, 0);
        if (more > 0) got += std::size_t(more);
    }
    return Hex(random, sizeof random);
}

// What identifies a session where it is kept: a digest of its token, never the token.
std::string TokenDigest(const std::string& token) {
    unsigned char digest[crypto_generichash_BYTES];
    // libsodium's keyless generic hash, crypto_generichash_BYTES long, written out as twice that
    // many hex characters.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    return Hex(digest, sizeof digest);
}

std::int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

void Sessions::Restore() {
    std::int64_t now = SecondsNow();
    for (const AccountCheck::StoredSession& stored : accounts.StoredSessions()) {
        std::string stamp = accounts.Stamp(stored.account);
        // A stored session whose account gives an empty stamp, or that has been idle too long, is
        // removed from storage instead of restored.
        if (stamp.empty() || now - stored.usedAt > UnusedSeconds) accounts.ForgetSession(stored.tokenDigest);
        else Add(stored.tokenDigest, stored.account, stamp, stored.usedAt);
    }
}

bool Sessions::Live(const std::string& token) {
    if (token.empty()) return false;
    std::string digest = TokenDigest(token), account, stamp;
    std::int64_t now = SecondsNow();
    std::optional<AccountCheck::StoredSession> refreshed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = sessions.find(digest);
        if (found == sessions.end()) return false;
        // An idle session is only ended when it is next looked up.
        if (now - found->second.usedAt > UnusedSeconds) {
            End(digest);
            return false;
        }
        // uses goes up on every lookup and every add, so lastUsed orders sessions by recency
        // without reading the clock.
        found->second.lastUsed = ++uses;
        // The in-memory usedAt moves on under the lock. The storage write is made later, outside
        // the lock, and only when an hour has passed.
        if (now - found->second.usedAt > StoreSeconds) {
            found->second.usedAt = now;
            refreshed = AccountCheck::StoredSession{digest, found->second.account, now};
        }
        account = found->second.account, stamp = found->second.stamp;
    }
    // An account removed, or its password changed, since the login: the session has ended.
    if (accounts.Stamp(account) == stamp) {
        if (refreshed) accounts.KeepSession(*refreshed);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    End(digest);
    return false;
}

std::string Sessions::Open(const std::string& account) {
    std::string token = NewToken(), digest = TokenDigest(token);
    std::int64_t loggedAt = SecondsNow();
    // The session is stored before it is added to memory. Its stamp is read at login, so a later
    // password change ends it.
    accounts.KeepSession(AccountCheck::StoredSession{digest, account, loggedAt});
    Add(digest, account, accounts.Stamp(account), loggedAt);
    return token;
}

void Sessions::End(const std::string& digest) {
    auto found = sessions.find(digest);
    if (found == sessions.end()) return;
    --sessionsOfAccount[found->second.account];
    sessions.erase(found);
    accounts.ForgetSession(digest);
}

void Sessions::Add(const std::string& digest, const std::string& account, const std::string& stamp, std::int64_t usedAt) {
    std::lock_guard<std::mutex> lock(mutex);
    // The new session is not in the map yet, so the one evicted is always an older session of the
    // same account.
    if (++sessionsOfAccount[account] > PerAccount) {
        auto oldest = sessions.end();
        for (auto each = sessions.begin(); each != sessions.end(); ++each)
            if (each->second.account == account && (oldest == sessions.end() || each->second.lastUsed < oldest->second.lastUsed))
                oldest = each;
        accounts.ForgetSession(oldest->first);
        sessions.erase(oldest);
        --sessionsOfAccount[account];
    }
    // Restored sessions get lastUsed values in the order storage returns them.
    sessions[digest] = Session{account, stamp, ++uses, usedAt};
}
