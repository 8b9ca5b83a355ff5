#pragma once
// The owner's accounts: e-mail addresses with their passwords stored only as salted, slow
// hashes (Argon2id, libsodium), in a SQLite database of the server's state folder.
#include "music_server.h"

#include <string>

class AccountStore : public AccountCheck {
  public:
    explicit AccountStore(std::string databasePath);
    // False, with error set, when the store cannot be opened or written.
    bool Add(const std::string& email, const std::string& password);
    bool Remove(const std::string& email); // false too when there was no such account
    bool Accepts(const std::string& email, const std::string& password) override;
    std::string error;

  private:
    std::string databasePath;
};
