// The login host: the welcome page, and the login that checks an account and opens a session.
#include "music_server.h"

#include "../text/text_forms.h"

namespace {

// 429, saying in whole seconds when to try again.
HttpAnswer TooManyTries(std::chrono::steady_clock::duration wait) {
    HttpAnswer answer;
    auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    answer.SetText(429, "<html><body>Too many attempts; try again in " + std::to_string(seconds) + " s</body></html>", "text/html");
    answer.SetHeader("Retry-After", std::to_string(seconds));
    return answer;
}

} // namespace

HttpAnswer MusicServer::AnswerLogin(const HttpRequest& request) {
    HttpAnswer answer;
    if (request.Param("act") != "login") {
        answer.SetText(200, "<html><body>Welcome</body></html>", "text/html");
        return answer;
    }
    // E-mail and password come as the service's Windows-1251 bytes.
    std::string email = Utf8FromWindows1251(request.Param("email"));
    LoginTries::Admission admission = loginTries.Admit(email, request.remoteAddress);
    if (admission.wait.count() > 0) return TooManyTries(admission.wait);
    if (!accounts->Accepts(email, Utf8FromWindows1251(request.Param("pass")))) {
        loginTries.Failed();
        answer.SetText(403, "<html><body>Wrong e-mail or password</body></html>", "text/html");
        return answer;
    }
    if (std::string dropped = loginTries.Succeeded(email, request.remoteAddress, admission); !dropped.empty())
        accounts->ForgetAddress(email, dropped);
    accounts->RememberAddress(email, request.remoteAddress);
    std::string token = sessions.Open(email);
    // Never sent with another site's requests, nor, once given over HTTPS, over plain HTTP.
    answer.SetHeader("Set-Cookie", "remixsid=" + token + "; Domain=" + domain + "; Path=/; HttpOnly; SameSite=Strict" +
                                       (request.overTls ? "; Secure" : ""));
    answer.Redirect("/?act=welcome");
    return answer;
}
