// A session made again for transfers that found theirs gone while asking for the rest of a body.
#include "web.h"
#include "web_session.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex renewalMutex;
std::string loginAddress; // under renewalMutex; "" while no login may be repeated
bool renewing = false;    // under renewalMutex: one login at a time, whoever asks

} // namespace

void SetSessionRenewal(const std::string& address) {
    std::lock_guard<std::mutex> lock(renewalMutex);
    loginAddress = address;
}

void RenewSession() {
    std::string address;
    {
        std::lock_guard<std::mutex> lock(renewalMutex);
        if (loginAddress.empty() || renewing) return;
        renewing = true;
        address = loginAddress;
    }
    std::fprintf(stderr, "muzyka: the server no longer knows the session of a transfer; logging in again\n");
    StartBackgroundGet(address, "the session could not be made again", [](const FetchOutcome&) {
        std::lock_guard<std::mutex> lock(renewalMutex);
        renewing = false;
    });
}
