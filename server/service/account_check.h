#pragma once
// Whom the login lets in, and where the sessions of a login are kept: the service asks, an
// account store (accounts/) or the demo's built-in account answers.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class AccountCheck {
  public:
    virtual ~AccountCheck() = default;
    virtual bool Accepts(const std::string& email, const std::string& password) = 0; // UTF-8
    // What a session of the account holds on to: it changes when the password does, and is ""
    // once the account is gone. A session whose stamp is no longer its account's has ended.
    virtual std::string Stamp(const std::string&) { return "always"; }
    // Sessions kept across restarts, by a digest of their token (the token itself is never
    // stored): kept or refreshed with the time of their last use, forgotten, read back.
    struct StoredSession {
        std::string tokenDigest, account;
        std::int64_t usedAt = 0; // seconds since the epoch
    };
    virtual void KeepSession(const StoredSession&) {}
    virtual void ForgetSession(const std::string&) {}
    virtual std::vector<StoredSession> StoredSessions() { return {}; }
    // The addresses each account logged in from (their tries are never held back), kept
    // across restarts: remembered, forgotten, read back as (account, address).
    virtual void RememberAddress(const std::string&, const std::string&) {}
    virtual void ForgetAddress(const std::string&, const std::string&) {}
    virtual std::vector<std::pair<std::string, std::string>> RememberedAddresses() { return {}; }
};
