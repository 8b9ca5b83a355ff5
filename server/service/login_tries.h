#pragma once
// The tries at logging in, counted before the password is checked so that tries sent at once
// are held back as well: by address (a pause after the third failure in a row, twice as long
// each time, up to a minute) and by account (ten a minute across all addresses). A try from an
// address the account logged in from before is never held back.
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

class LoginTries {
  public:
    using Clock = std::chrono::steady_clock;
    struct Admission {
        Clock::duration wait{}; // longer than zero: the try is refused, to be made again after that
        bool counted = false;   // the try counts against the account's tries
    };
    Admission Admit(const std::string& email, const std::string& address);
    void Failed();
    // The account's address from now on is one whose tries are never held back; an address it
    // had to give up for it (each account keeps a few), "" when none.
    std::string Succeeded(const std::string& email, const std::string& address, const Admission& admission);
    // An address the account logged in from before (as kept across a restart).
    void Know(const std::string& email, const std::string& address);

  private:
    void Know(const std::string& email, const std::string& address, std::string* dropped);
    std::mutex mutex;
    struct FailedLogins {
        int count = 0;
        Clock::time_point nextAllowed;
    };
    std::map<std::string, FailedLogins> failedLogins; // by client address, under mutex
    struct AccountTries {
        int count = 0;
        Clock::time_point windowStart;
    };
    std::map<std::string, AccountTries> accountTries; // by e-mail, this minute's, under mutex
    // The addresses each account logged in from: their tries are never held back.
    std::map<std::string, std::set<std::string>> knownAddresses; // under mutex
};
