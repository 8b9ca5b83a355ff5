#include "login.h"

#include "../app/program_state.h"
#include "../platform/browser.h"
#include "../platform/web.h"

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

void CreateLoginBrowser() { CreateBrowserControl(LoginBrowser, {MainWindow}, -1000, 0, 400, 300, BuildLoginAddress()); }

void CreateBlankBrowser() { CreateBrowserControl(BlankBrowser, {MainWindow}, 0, 0, 0, 0, ""); }
