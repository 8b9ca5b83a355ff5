#pragma once
// The owner's accounts: e-mail addresses with their passwords stored only as salted, slow
// hashes (Argon2id, libsodium), in a SQLite database of the server's state folder.
#include "../service/account_check.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

class AccountStore : public AccountCheck {
  public:
    explicit AccountStore(std::string databasePath);
    ~AccountStore() override;
    // False, with error set, when the store cannot be opened or written.
    bool Add(const std::string& email, const std::string& password); // false too when it exists
    bool Remove(const std::string& email);                                  // false too when there was no such account
    bool ChangePassword(const std::string& email, const std::string& password); // likewise
    std::vector<std::string> List();
    // An unknown e-mail takes as long as a wrong password: it is checked against a hash too.
    bool Accepts(const std::string& email, const std::string& password) override;
    // The account's hash: a new password, or the account's removal (by this process or by
    // another, as the account command does), changes it.
    std::string Stamp(const std::string& email) override;
    void KeepSession(const StoredSession& session) override;
    void ForgetSession(const std::string& tokenDigest) override;
    std::vector<StoredSession> StoredSessions() override;
    void RememberAddress(const std::string& email, const std::string& address) override;
    void ForgetAddress(const std::string& email, const std::string& address) override;
    std::vector<std::pair<std::string, std::string>> RememberedAddresses() override;
    std::string error;

  private:
    std::string databasePath;
    std::mutex stampsMutex;
    sqlite3* reader = nullptr;          // under stampsMutex
    std::int64_t readVersion = -1;      // the store's data_version when stamps were read
    std::map<std::string, std::string> stamps; // under stampsMutex
};
