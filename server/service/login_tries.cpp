/*
 * Counts login tries per client address and per account, so that tries sent at the same moment are
 * slowed as well. Admit runs before the password check and charges the try up front: it raises the
 * address's failure streak and the account's count for this minute. After a right password,
 * Succeeded clears the streak and gives back the account's try. Failed only prunes old entries.
 * Known addresses skip all counting. All three maps share one mutex.
 */
#include "login_tries.h"

#include <algorithm>

namespace {

constexpr int AccountTriesAMinute = 10;
constexpr auto AccountTryWindow = std::chrono::minutes(1);
constexpr std::size_t KnownAddressesPerAccount = 16;
// Past this many addresses or e-mails, those whose pause or minute has passed are forgotten.
constexpr std::size_t ForgetPast = 10000;

// Every failure after the third makes the next try wait twice as long, up to a minute.
std::chrono::seconds LoginPause(int failures) {
    // The count has already been raised for the current try. Counts 1 and 2 give no pause. Count 3
    // gives 1 s, 4 gives 2 s and 5 gives 4 s. From count 9, 1<<6 = 64 is capped at 60 s.
    return failures < 3 ? std::chrono::seconds(0) : std::chrono::seconds(std::min(60, 1 << std::min(failures - 3, 6)));
}

} // namespace

LoginTries::Admission LoginTries::Admit(const std::string& email, const std::string& address) {
    Admission admission;
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    auto known = knownAddresses.find(email);
    // Returns a zero wait with counted false. Nothing is charged, so Succeeded later has no
    // account try to give back.
    if (known != knownAddresses.end() && known->second.count(address)) return admission;
    // A new address gets a zero count and a default time point, which is earlier than now, so it
    // never adds a wait.
    FailedLogins& failed = failedLogins[address];
    // Stale account entries are pruned only once the map holds more than ForgetPast of them.
    if (accountTries.size() > ForgetPast)
        std::erase_if(accountTries, [now](const auto& entry) { return now - entry.second.windowStart > AccountTryWindow; });
    AccountTries& tries = accountTries[email];
    // A window older than a minute starts over at now, with no tries.
    if (now - tries.windowStart > AccountTryWindow) tries = AccountTries{0, now};
    // The later of the address's pause end and, when the account's tries this window have reached
    // AccountTriesAMinute, that window's end. Example: the tenth try comes 20 s into the window,
    // so the next try waits 40 s.
    auto allowed = std::max(failed.nextAllowed, tries.count >= AccountTriesAMinute ? tries.windowStart + AccountTryWindow : now);
    if (now < allowed) {
        admission.wait = allowed - now;
        return admission;
    }
    // Charged before the password is checked, so a parallel try under the same lock already sees
    // it.
    failed.nextAllowed = now + LoginPause(++failed.count);
    ++tries.count;
    admission.counted = true;
    return admission;
}

void LoginTries::Failed() {
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    // Prunes addresses whose pause has ended, which also resets their streak to zero.
    if (failedLogins.size() > ForgetPast)
        std::erase_if(failedLogins, [now](const auto& entry) { return entry.second.nextAllowed < now; });
}

std::string LoginTries::Succeeded(const std::string& email, const std::string& address, const Admission& admission) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        failedLogins.erase(address);
        // Only a try that Admit counted is given back, and never below zero.
        if (auto tries = accountTries.find(email); admission.counted && tries != accountTries.end() && tries->second.count > 0)
            --tries->second.count; // the limit is on guesses, and this was none
    }
    std::string dropped;
    Know(email, address, &dropped);
    return dropped;
}

void LoginTries::Know(const std::string& email, const std::string& address) { Know(email, address, nullptr); }

void LoginTries::Know(const std::string& email, const std::string& address, std::string* dropped) {
    std::lock_guard<std::mutex> lock(mutex);
    std::set<std::string>& addresses = knownAddresses[email];
    if (addresses.count(address)) return;
    // At 16 addresses, the set's first entry is dropped: the smallest string, not the oldest one.
    // It is reported through dropped when asked.
    if (addresses.size() >= KnownAddressesPerAccount) {
        if (dropped) *dropped = *addresses.begin();
        addresses.erase(addresses.begin());
    }
    addresses.insert(address);
}
