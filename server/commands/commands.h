#pragma once
// The commands of muzyka-server, each given the whole command line:
//   muzyka-server --library DIR [--library DIR ...] [--listen ADDRESS:PORT] [--domain NAME] [--state DIR]
//   muzyka-server --demo [--listen ADDRESS:PORT | --port PORT] [--domain NAME] [faults]
//   muzyka-server account add|passwd|remove EMAIL [--state DIR], account list [--state DIR]
//   muzyka-server fingerprint [--state DIR | --certificate FILE]
// Each returns the program's exit status: 0, 1 for a failure, 2 for a usage error.

// Serves a library or the demo until SIGINT or SIGTERM. Prints "port N" on standard output once
// it listens, and a line a request on standard error.
int ServeCommand(int argc, char** argv);
// Adds, lists and removes accounts, and changes their passwords.
int AccountCommand(int argc, char** argv);
// Prints the pin of the key a server serves HTTPS with, read from its certificate, never made.
int FingerprintCommand(int argc, char** argv);
