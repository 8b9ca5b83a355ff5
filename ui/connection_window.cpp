/*
 * Runs the window where the user picks a server and account, then writes the settings and logs in
 * with them. A 250 ms window timer rebuilds the server list from the finder whenever its version
 * changes. Pressing connect for a TLS server with no trusted pin does not connect: a background
 * read fetches the server's key pin, hands it over through readFor/readPin under readMutex, and
 * CallOnGuiThread then shows it. A second press for the same address trusts the shown pin, writes
 * the settings file, applies it, logs in afresh, closes the window and stops finding servers.
 */
#include "connection_window.h"

#include "../app/program_state.h"
#include "../app/settings.h"
#include "../platform/files/files.h"
#include "../platform/gui/gui.h"
#include "../platform/web/server_finder.h"
#include "../platform/web/web.h"
#include "login.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

const std::string ConnectionTitle = "\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE5\xED\xE8\xE5 \xEA \xF1\xE5\xF0\xE2\xE5\xF0\xF3"; // "Подключение к серверу"
const std::string FoundLabel = "\xD1\xE5\xF0\xE2\xE5\xF0\xFB \xE2 \xF1\xE5\xF2\xE8:";                                // "Серверы в сети:"
const std::string AddressLabel = "\xC0\xE4\xF0\xE5\xF1:";                                                            // "Адрес:"
const std::string EmailLabel = "E-mail:";
const std::string PasswordLabel = "\xCF\xE0\xF0\xEE\xEB\xFC:";                      // "Пароль:"
const std::string ConnectText = "\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE8\xF2\xFC\xF1\xFF"; // "Подключиться"
const std::string TrustText = "\xC4\xEE\xE2\xE5\xF0\xFF\xF2\xFC";                   // "Доверять"
// "Это окно открывает клавиша F2"
const std::string KeyHint = "\xDD\xF2\xEE \xEE\xEA\xED\xEE \xEE\xF2\xEA\xF0\xFB\xE2\xE0\xE5\xF2 \xEA\xEB\xE0\xE2\xE8\xF8\xE0 F2";
const std::string Searching = "\xC8\xF9\xF3 \xF1\xE5\xF0\xE2\xE5\xF0\xFB \xE2 \xF1\xE5\xF2\xE8..."; // "Ищу серверы в сети..."
// "Поиск в сети недоступен: нет Avahi"
const std::string NoFinding = "\xCF\xEE\xE8\xF1\xEA \xE2 \xF1\xE5\xF2\xE8 \xED\xE5\xE4\xEE\xF1\xF2\xF3\xEF\xE5\xED: \xED\xE5\xF2 Avahi";
const std::string ReadingKey = "\xD7\xE8\xF2\xE0\xFE \xEA\xEB\xFE\xF7 \xF1\xE5\xF0\xE2\xE5\xF0\xE0..."; // "Читаю ключ сервера..."
// "Ключ сервера; сверьте с muzyka-server fingerprint:"
const std::string CompareKey = "\xCA\xEB\xFE\xF7 \xF1\xE5\xF0\xE2\xE5\xF0\xE0; \xF1\xE2\xE5\xF0\xFC\xF2\xE5 \xF1 muzyka-server fingerprint:";
const std::string NoHttps = "\xD1\xE5\xF0\xE2\xE5\xF0 \xED\xE5 \xEE\xF2\xE2\xE5\xF7\xE0\xE5\xF2 \xEF\xEE HTTPS"; // "Сервер не отвечает по HTTPS"
// "Не тот ключ, что объявлен в сети!"
const std::string NotAnnounced = "\xCD\xE5 \xF2\xEE\xF2 \xEA\xEB\xFE\xF7, \xF7\xF2\xEE \xEE\xE1\xFA\xFF\xE2\xEB\xE5\xED \xE2 \xF1\xE5\xF2\xE8!";
const std::string NeedAddress = "\xD3\xEA\xE0\xE6\xE8\xF2\xE5 \xE0\xE4\xF0\xE5\xF1 \xF1\xE5\xF0\xE2\xE5\xF0\xE0"; // "Укажите адрес сервера"
const std::string NotWritten = "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8 \xED\xE5 \xE7\xE0\xEF\xE8\xF1\xE0\xED\xFB: "; // "Настройки не записаны: "

constexpr int DefaultServerPort = 8470;
// Timer 1 of the ConnectionWindow fires RefreshFoundServers every 250 ms, four times a second.
constexpr int RefreshTimer = 1, RefreshPeriodMs = 250;

// Row n of the ServerList is listed[n], which OnServerListEvent relies on when it maps a selected
// row back to an address.
std::vector<FoundServer> listed; // the rows of the ServerList
// -1 makes the first RefreshFoundServers after opening rebuild the rows, since the finder's
// version differs from it.
int listedVersion = -1;

// The pin read for an address, handed over from the reading thread.
std::mutex readMutex;
// Written by the key-reading thread and read by ShowReadPin on the GUI thread, both under
// readMutex.
std::string readFor, readPin;
// The pin shown in the window, and for which address: pressing again trusts it.
std::string shownFor, shownPin;

// Strips spaces and tabs at both ends, and gives empty for all-blank text; for "  host \t", begin
// is 2 and the last non-blank is 5, so 5 + 1 - 2 = 4 characters give "host".
std::string Trimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The pin line is cleared whenever no pin is passed, so a note never sits beside a stale pin.
void Say(const std::string& note, const std::string& pin = "") {
    SetControlText(ConnectionNote, note);
    SetControlText(PinText, pin);
}

// Rows are rebuilt only when the finder's version moves; the notice puts finding trouble before an
// empty list, and an empty notice once servers exist.
void RefreshFoundServers() {
    if (!WindowExists(ConnectionWindow) || FoundServersVersion() == listedVersion) return;
    listedVersion = FoundServersVersion();
    listed = FoundServers();
    DeleteAllListRows(ServerList);
    for (const FoundServer& server : listed) AppendListRow(ServerList, server.name + "\n" + server.address);
    SetListNotice(ServerList, !FindingTrouble().empty() ? NoFinding : listed.empty() ? Searching : "");
}

// The pointer points into listed and holds only until the next refresh replaces it.
const FoundServer* FoundAt(const std::string& address) {
    for (const FoundServer& server : listed)
        if (server.address == address) return &server;
    return nullptr;
}

// "host" and "[v6]" get the server's port.
std::string WithPort(const std::string& address) {
    bool bracketed = !address.empty() && address.front() == '[';
    bool hasPort = bracketed ? address.find("]:") != std::string::npos : address.find(':') != std::string::npos;
    return hasPort ? address : address + ":" + std::to_string(DefaultServerPort);
}

// On the GUI thread, once the reading thread has the pin.
void ShowReadPin() {
    // Copies under the lock and works outside it, so the reading thread never waits on window
    // calls.
    std::string address, pin;
    {
        std::lock_guard<std::mutex> lock(readMutex);
        address = readFor, pin = readPin;
    }
    // An answer is dropped when the window has closed or the box now names another address, so a
    // late answer never shows a pin for the wrong server; the same Trimmed and WithPort as
    // ConnectToChosenServer keep both comparisons alike.
    if (!WindowExists(ConnectionWindow) || WithPort(Trimmed(ControlText(ServerBox))) != address) return;
    // An empty pin means no key was read; only the NoHttps note is shown, and nothing is
    // remembered to trust.
    if (pin.empty()) return Say(NoHttps);
    // ConnectToChosenServer trusts shownPin only when its address equals shownFor.
    shownFor = address, shownPin = pin;
    const FoundServer* found = FoundAt(address);
    // A pin announced on the network that differs from the one read puts NotAnnounced in front of
    // the comparison note.
    Say(found && !found->pin.empty() && found->pin != pin ? NotAnnounced + " " + CompareKey : CompareKey, pin);
    SetControlText(ConnectButton, TrustText);
}

void ReadKeyOf(const std::string& address) {
    Say(ReadingKey);
    // The lambda captures address by value, so it still holds after ReadKeyOf has returned.
    StartServerKeyRead(address, [address](const std::string& pin) {
        {
            std::lock_guard<std::mutex> lock(readMutex);
            readFor = address, readPin = pin;
        }
        CallOnGuiThread(ShowReadPin);
    });
}

// The pin already trusted for the server: the settings', or the one kept at a first connection.
std::string TrustedPinOf(const std::string& address) {
    // The settings' fingerprint counts only for the server the settings name; any other address is
    // looked up among the servers kept in the user's state file.
    if (SettingsInUse().server == address && !SettingsInUse().fingerprint.empty()) return SettingsInUse().fingerprint;
    return KeptServerPin(UserStateFilePath("muzyka/known_servers"), address);
}

void UseSettings(const ProgramSettings& settings) {
    ApplySettings({}, settings); // chosen in the window: this run goes by it, whatever the command line said
    LogInAfresh();
    CloseWindow(ConnectionWindow);
    StopFindingServers();
}

} // namespace

// A second call does not rebuild the window: it raises it, and changes the note only when a reason
// is given.
void OpenConnectionWindow(const std::string& reason) {
    if (WindowExists(ConnectionWindow)) {
        if (!reason.empty()) Say(reason);
        RaiseWindow(ConnectionWindow);
        return;
    }
    CreateTopLevelWindow(ConnectionWindow, ConnectionTitle, 370, 250, FrameCloseBoxOnly, BackgroundButtonFace);
    // If creating the window fails, nothing is built and no timer or finding starts.
    if (!WindowExists(ConnectionWindow)) return;
    const ControlParent onWindow{ConnectionWindow};
    CreateStaticText(ConnectionLabels, onWindow, 15, 8, 340, 17, FoundLabel);
    CreateListView(ServerList, onWindow, 15, 26, 340, 80, "", 210);
    InsertListColumn(ServerList, 1, "", 126);
    CreateStaticText(ConnectionLabels + 1, onWindow, 15, 117, 70, 17, AddressLabel);
    // A server of this machine, until one is chosen.
    std::string server = SettingsInUse().server.empty() ? "127.0.0.1:" + std::to_string(DefaultServerPort) : SettingsInUse().server;
    CreateEdit(ServerBox, onWindow, 90, 115, 265, 20, server, EditSunken);
    CreateStaticText(ConnectionLabels + 2, onWindow, 15, 142, 70, 17, EmailLabel);
    CreateEdit(EmailBox, onWindow, 90, 140, 265, 20, AccountEmail, EditSunken);
    CreateStaticText(ConnectionLabels + 3, onWindow, 15, 167, 70, 17, PasswordLabel);
    CreateEdit(PasswordBox, onWindow, 90, 165, 265, 20, AccountPassword, EditSunkenHidden);
    CreateStaticText(ConnectionNote, onWindow, 15, 190, 340, 17, reason.empty() ? KeyHint : reason);
    CreateStaticText(PinText, onWindow, 15, 207, 340, 17, "");
    CreatePushButton(ConnectButton, onWindow, 245, 225, 110, 20, ConnectText);
    // Clearing these means a pin shown during an earlier opening has to be shown again before a
    // press can trust it.
    shownFor.clear(), shownPin.clear();
    listedVersion = -1;
    // A finder that cannot start is only reported; the window still opens and its list shows
    // NoFinding.
    if (!StartFindingServers()) std::fprintf(stderr, "muzyka: servers of the network cannot be found: %s\n", FindingTrouble().c_str());
    RefreshFoundServers();
    // These set the notice even when RefreshFoundServers returned early because the finder's
    // version still equals -1.
    if (FindingTrouble().empty() && listed.empty()) SetListNotice(ServerList, Searching);
    else if (!FindingTrouble().empty()) SetListNotice(ServerList, NoFinding);
    SetWindowTimer(ConnectionWindow, RefreshTimer, RefreshPeriodMs, RefreshFoundServers);
    ShowWindow(ConnectionWindow);
    RaiseWindow(ConnectionWindow);
}

void OnServerListEvent(int eventType) {
    int row = ListSelectedRow(ServerList);
    // No selection (-1), or a row beyond listed, is ignored.
    if (row < 0 || row >= int(listed.size())) return;
    if (eventType == TypeLeftClick || eventType == TypeKeySelection || eventType == TypeSelectionChange)
        SetControlText(ServerBox, listed[std::size_t(row)].address);
    // Double-click or Return connects as the button does; ConnectToChosenServer ignores the event
    // type passed.
    if (eventType == TypeLeftDoubleClick || eventType == TypeReturnKey) ConnectToChosenServer(TypeLeftClick);
}

void ConnectToChosenServer(int) {
    std::string typed = Trimmed(ControlText(ServerBox));
    if (typed.empty()) return Say(NeedAddress);
    ProgramSettings chosen;
    chosen.server = WithPort(typed);
    const FoundServer* found = FoundAt(chosen.server);
    // The service domain is the one announced for this server, else the one in use when the
    // address is the current server, else DefaultServerDomain.
    chosen.service = found && !found->domain.empty()                     ? found->domain
                     : chosen.server == ServerAddress && !ServiceDomain.empty() ? ServiceDomain
                                                                          : std::string(DefaultServerDomain);
    // An unlisted server counts as TLS unless it is loopback; a loopback server without TLS has
    // plainHttp false, as do TLS servers.
    bool tls = found ? found->tls : !IsLoopbackServer(chosen.server);
    chosen.plainHttp = !tls && !IsLoopbackServer(chosen.server);
    if (tls) {
        chosen.fingerprint = TrustedPinOf(chosen.server);
        // Never seen before: its key is shown first, and the next press trusts what was shown.
        if (chosen.fingerprint.empty() && shownFor == chosen.server) chosen.fingerprint = shownPin;
        // Returns without writing anything: the pin is read and shown, and the user presses again.
        if (chosen.fingerprint.empty()) return ReadKeyOf(chosen.server);
    }
    chosen.email = Trimmed(ControlText(EmailBox));
    chosen.password = ControlText(PasswordBox);
    // On failure the window stays open and the note names the settings path.
    if (!WriteSettingsFile(SettingsFilePath(), chosen)) {
        std::fprintf(stderr, "muzyka: the settings could not be written to %s\n", SettingsFilePath().c_str());
        return Say(NotWritten + SettingsFilePath());
    }
    UseSettings(chosen);
}
