#pragma once
// The session login: a hidden browser requests the login address at start-up, and the
// service's cookies then go out with every later request. A refused login is said in the list;
// a session the server has forgotten is made anew when it answers 403, also for a stream or a
// download that asks for the rest of a body broken off.
#include <string>

// The user's account when one was chosen, else the built-in one.
void AssignLoginValues();
// "http://login." + domain + "/?act=login&email=" + LoginEmail + "&pass=" + LoginPassword +
// "&expire=&vk =". Only bytes that would break the query ("&", "#", "+", "%", "=", ";", spaces,
// control bytes and those above 127) are percent-encoded: the built-in account has none.
std::string BuildLoginAddress();
// Control 2, outside the client area, which requests the login address after its blank page
// (none when the settings' password was left out: it cannot log in).
void CreateLoginBrowser();
// Says LoginTrouble along the foot of the list, once the list is there.
void ShowLoginTrouble();
// For the UI timer: once a login has been answered, a refusal sets LoginTrouble to "Неверный
// e-mail или пароль", a login held back (429) to "Слишком много попыток входа, подождите N с"
// with the wait the server named (or the text of a server key that is not the trusted one), and
// says it in the list and on standard error; an acceptance clears it. A refusal, a key not
// trusted and a login that no server answered open the connection window, saying why.
void TellLoginOutcome();
// After a 403 from the server the settings name (a session it no longer knows: a restart
// without its state, a password changed and back): logs in again through the login browser,
// as at start-up, and waits for the answer, at most 10 s. True when the login was accepted, so
// the refused request is worth one more try.
bool LogInAgain();
// Logs in anew with the account and server now chosen, as at start-up; what was known against
// the old account is forgotten.
void LogInAfresh();
// Control 9, zero-sized, which loads its blank page and requests nothing else.
void CreateBlankBrowser();
