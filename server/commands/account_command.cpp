/*
 * Runs the account subcommand on a state folder: the system unit's for root when that folder
 * exists, else the caller's default, or the one given with --state. It parses the action and
 * e-mail, drops root to the folder's owner, makes the files private and opens the accounts' store
 * there. list and remove act at once; add and passwd first check the address's form and whether
 * the account exists, then read the new password and store it.
 */
#include "commands.h"

#include "command_line.h"
#include "password_prompt.h"
#include "../accounts/accounts.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* SystemUnitState = "/var/lib/muzyka-server";

// Root works on a state folder of another user as that user, so that every file the accounts'
// store makes there (its journal too) stays the server's to write. False when that failed.
bool BecomeStateOwner(const std::string& state) {
    // A non-root caller, a folder that cannot be stat'ed or one owned by root needs no change and
    // counts as success.
    struct stat folder {};
    if (geteuid() != 0 || stat(state.c_str(), &folder) != 0 || folder.st_uid == 0) return true;
    // The supplementary groups go first and the group before the user, since after setuid the
    // process may no longer change its groups.
    if (setgroups(0, nullptr) == 0 && setgid(folder.st_gid) == 0 && setuid(folder.st_uid) == 0) return true;
    std::perror(("muzyka-server: cannot act as the owner of " + state).c_str());
    return false;
}

} // namespace

int AccountCommand(int argc, char** argv) {
    // Root means the system unit's server, once it has run; anyone else their own.
    struct stat unitState {};
    // Example: root with /var/lib/muzyka-server present works on it and says so on standard error;
    // a later --state clears systemUnit, so that note is not printed.
    bool systemUnit = geteuid() == 0 && stat(SystemUnitState, &unitState) == 0 && S_ISDIR(unitState.st_mode);
    std::string state = systemUnit ? SystemUnitState : DefaultStateFolder(), action, email;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--state") {
            if (i + 1 >= argc) return UsageError("--state needs a folder");
            state = argv[++i];
            systemUnit = false;
        } else if (argument.starts_with("-")) return UsageError("unknown option '" + argument + "'");
        else if (action.empty()) action = argument;
        else if (email.empty()) email = argument;
        else return UsageError("one e-mail address at a time");
    }
    // needsEmail == email.empty() rejects both an add, passwd or remove without an address and a
    // list with one.
    bool needsEmail = action != "list";
    if ((action != "add" && action != "remove" && action != "passwd" && action != "list") || needsEmail == email.empty())
        return UsageError("account add EMAIL, account passwd EMAIL, account remove EMAIL or account list");
    // The folder is made before privileges drop, and the umask and modes are set before the store
    // opens, so its files are created by the owner and private.
    if (PrepareStateFolder(state).empty() || !BecomeStateOwner(state)) return 1;
    KeepStatePrivate(state);
    AccountStore accounts(state + "/accounts.sqlite");
    if (systemUnit) std::fprintf(stderr, "muzyka-server: the accounts of the system's server, in %s\n", state.c_str());
    if (action == "list") {
        for (const std::string& each : accounts.List()) std::printf("%s\n", each.c_str());
        return accounts.error.empty() ? 0 : 1;
    }
    if (action == "remove") {
        if (!accounts.Remove(email)) {
            std::fprintf(stderr, "muzyka-server: cannot remove %s: %s\n", email.c_str(), accounts.error.c_str());
            return 1;
        }
        std::fprintf(stderr, "muzyka-server: removed %s\n", email.c_str());
        return 0;
    }
    // Only add and passwd reach this check; remove takes whatever address was given.
    if (!LooksLikeEmail(email)) return UsageError("'" + email + "' is no e-mail address (something@something)");
    // Existence is checked before the password is asked for, so a wrong action fails without a
    // prompt.
    std::vector<std::string> existing = accounts.List();
    bool exists = std::find(existing.begin(), existing.end(), email) != existing.end();
    if (action == "add" && exists) {
        std::fprintf(stderr, "muzyka-server: %s exists, use account passwd\n", email.c_str());
        return 1;
    }
    if (action == "passwd" && !exists) {
        std::fprintf(stderr, "muzyka-server: there is no account %s (account list shows them)\n", email.c_str());
        return 1;
    }
    std::string password, error;
    if (!ReadNewPassword(email, password, error)) {
        std::fprintf(stderr, "muzyka-server: %s\n", error.c_str());
        return 1;
    }
    // On false, accounts.error holds the reason printed below.
    bool done = action == "add" ? accounts.Add(email, password) : accounts.ChangePassword(email, password);
    if (!done) {
        std::fprintf(stderr, "muzyka-server: cannot %s %s: %s\n", action == "add" ? "add" : "change the password of", email.c_str(),
                     accounts.error.c_str());
        return 1;
    }
    // A running server sees the change at its next request: the account's sessions end.
    std::fprintf(stderr, "muzyka-server: %s %s\n", action == "add" ? "added" : "changed the password of", email.c_str());
    return 0;
}
