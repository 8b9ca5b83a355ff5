#include "login.h"

#include "../app/program_state.h"
#include "../platform/gui/browser.h"
#include "../platform/gui/gui.h"
#include "../platform/web/web.h"
#include "../search/search_messages.h"
#include "connection_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr auto LoginWaitLimit = std::chrono::seconds(10);
// "Неверный e-mail или пароль"
const std::string WrongAccountText = "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 e-mail \xE8\xEB\xE8 \xEF\xE0\xF0\xEE\xEB\xFC";
// "Слишком много попыток входа, подождите N с"
const std::string HeldBackText = "\xD1\xEB\xE8\xF8\xEA\xEE\xEC \xEC\xED\xEE\xE3\xEE \xEF\xEE\xEF\xFB\xF2\xEE\xEA "
                                 "\xE2\xF5\xEE\xE4\xE0, \xEF\xEE\xE4\xEE\xE6\xE4\xE8\xF2\xE5 ";
const std::string SecondsUnit = " \xF1";
int toldNavigation = 0; // the login browser's request whose answer has been looked at
// The account's login was turned down by the server (a wrong password, or too many tries):
// LoginTrouble says so, and a later login may be let in.
bool refusedByServer = false;

// Looks at the answer of the login browser's latest request, once. True when the account was
// refused, or the server itself.
bool TakeLoginAnswer(long status) {
    toldNavigation = BrowserNavigations(LoginBrowser);
    // A login turned down is not repeated behind the user's back.
    if (status == PageUntrustedKey || status == 403 || status == 429) SetSessionRenewal("");
    if (status == PageUntrustedKey) { // standard error has had the whole story
        LoginTrouble = UntrustedKeyText;
        return true;
    }
    if (status == 429) { // held back: tries from here, or at the account, came too fast
        long seconds = std::max(1L, BrowserRetryAfter(LoginBrowser));
        LoginTrouble = HeldBackText + std::to_string(seconds) + SecondsUnit;
        refusedByServer = true;
        std::fprintf(stderr, "muzyka: the login was held back: too many tries; try again in %ld s\n", seconds);
        return true;
    }
    if (status != 403) {
        if (status > 0 && refusedByServer) LoginTrouble.clear(), refusedByServer = false;
        return false;
    }
    LoginTrouble = WrongAccountText;
    refusedByServer = true;
    std::fprintf(stderr, "muzyka: the login was refused: wrong e-mail or password\n");
    return true;
}

} // namespace

void AssignLoginValues() {
    LoginEmail = AccountEmail.empty() ? "player@muzyka.example" : AccountEmail;
    LoginPassword = AccountEmail.empty() ? "271828" : AccountPassword;
}

// The bytes that would end or change a query value are encoded; the built-in account has none.
std::string QueryValue(const std::string& text) {
    return PercentEncode(text, [](unsigned char byte) {
        return byte > 0x20 && byte < 0x7F && byte != '&' && byte != '#' && byte != '+' && byte != '%' && byte != '=' &&
               byte != ';';
    });
}

std::string BuildLoginAddress() {
    return "http://login." + ServiceDomain + "/?act=login&email=" + QueryValue(LoginEmail) + "&pass=" + QueryValue(LoginPassword) +
           "&expire=&vk =";
}

namespace {

// Sends the login through the login browser; a stream or a download that later finds the
// session gone logs in again with it (only at the server of the settings, as LogInAgain).
void SendLogin() {
    std::string address = BuildLoginAddress();
    SetSessionRenewal(ServerAddress.empty() ? std::string() : address);
    NavigateBrowserControl(LoginBrowser, address);
}

} // namespace

void CreateLoginBrowser() {
    std::string address = LoginTrouble.empty() ? BuildLoginAddress() : std::string();
    if (!ServerAddress.empty()) SetSessionRenewal(address);
    CreateBrowserControl(LoginBrowser, {MainWindow}, -1000, 0, 400, 300, address);
}

void ShowLoginTrouble() {
    if (!LoginTrouble.empty()) SetListNotice(ResultsList, LoginTrouble);
}

void TellLoginOutcome() {
    if (BrowserNavigations(LoginBrowser) == toldNavigation) return;
    long status = BrowserPageStatus(LoginBrowser);
    if (status != PageLoading && TakeLoginAnswer(status)) ShowLoginTrouble();
    // Where the music comes from is to be chosen again: the account or the server would not do.
    if (status == 403 || status == PageUntrustedKey) OpenConnectionWindow(LoginTrouble);
    if (status == PageNoAnswer) OpenConnectionWindow(SearchFailureText({FetchEnd::NoConnection, 0}));
}

void LogInAfresh() {
    AssignLoginValues();
    LoginTrouble.clear();
    refusedByServer = false;
    SetListNotice(ResultsList, "");
    SendLogin();
}

bool LogInAgain() {
    // Only the server of the settings is ours to log in to again; a password left out cannot.
    if (ServerAddress.empty() || (!LoginTrouble.empty() && !refusedByServer)) return false;
    std::fprintf(stderr, "muzyka: the server no longer knows the session; logging in again\n");
    SendLogin();
    long status = WaitForBrowserPage(LoginBrowser, LoginWaitLimit);
    if (status == PageLoading) return false; // not answered in time, or the program is closing
    TakeLoginAnswer(status);
    return status >= 200 && status < 300;
}

void CreateBlankBrowser() { CreateBrowserControl(BlankBrowser, {MainWindow}, 0, 0, 0, 0, ""); }
