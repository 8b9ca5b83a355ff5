#pragma once
// The ConnectionWindow: where the music comes from. It lists the servers found on the network,
// takes a server's address and the account, shows the pin of a server's key that has not been
// trusted before so that it can be compared with what muzyka-server fingerprint prints, writes
// the settings file (mode 600) and logs in with it at once. It opens at a first start, when the
// login is refused or no server answers, and on F2. GUI thread only.
#include <string>

// Opens the window (or raises it when open), saying why in its note when a reason is given.
void OpenConnectionWindow(const std::string& reason = "");
// Events of the ConnectButton, whatever their type: a server not trusted yet has its key's pin
// read and shown first; the next press trusts it.
void ConnectToChosenServer(int eventType);
// Events of the ServerList: a row chosen puts its address in the box; a double-click connects.
void OnServerListEvent(int eventType);
