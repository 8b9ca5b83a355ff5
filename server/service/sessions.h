#pragma once
// The sessions that logins open: a random token in the client's cookie, known here and in the
// account store only by a digest of it. An account keeps a bounded number of them (a new login
// ends its least recently used one); a session ends when unused for 30 days, or when its
// account's stamp changes (a new password, the account removed).
#include "account_check.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class Sessions {
  public:
    static constexpr std::size_t PerAccount = 64;

    explicit Sessions(AccountCheck& accounts) : accounts(accounts) {}
    // Takes up the sessions of the last run, of accounts that are still there, used within their time.
    void Restore();
    // Whether the token is a live session's; a session found ended is forgotten.
    bool Live(const std::string& token);
    // Opens a session for the account; its token, for the cookie.
    std::string Open(const std::string& account);

  private:
    AccountCheck& accounts;
    std::mutex mutex;
    struct Session {
        std::string account;
        std::string stamp;          // the account's, at the login
        std::uint64_t lastUsed = 0; // a count of uses, for the least recently used
        std::int64_t usedAt = 0;    // seconds since the epoch, as last stored
    };
    std::unordered_map<std::string, Session> sessions;             // by token digest, under mutex
    std::unordered_map<std::string, std::size_t> sessionsOfAccount; // under mutex
    std::uint64_t uses = 0;                                         // under mutex

    void Add(const std::string& digest, const std::string& account, const std::string& stamp, std::int64_t usedAt);
    void End(const std::string& digest); // under mutex
};
