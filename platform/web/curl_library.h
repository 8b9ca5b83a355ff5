#pragma once
// libcurl, opened at run time. With the thirty-odd libraries it brings (the TLS stacks, Kerberos,
// LDAP, SSH) it takes longer to load than the whole window takes to show, and nothing needs it
// before the first request. Inside the platform layer only.
#include <curl/curl.h>

struct CurlFunctions {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_cleanup) multi_cleanup;
};

// The load is made by one thread and never while the process ends (a library's set-up racing
// the process's teardown can hang it). A program with windows holds it from its start: the
// window system's thread loads it after the first paint (or when it asks for a function
// itself), and other threads wait for that. Without the hold the first caller loads it.
void HoldCurlLoad();    // on the window system's thread, which makes the load; while it is the only thread
void ReleaseCurlLoad(); // the same thread: loads now
void LoadCurlUnlessHeld();
// The process is ending, or the program closing: a load not made is not made, and whoever
// waits gets no library. Resume undoes it once the program's requests have ended, for a start
// in the same process.
void AbandonCurlLoad();
void ResumeCurlLoad();

// libcurl's functions, loaded as above. Without libcurl, or once the load was abandoned,
// functions that make nothing, so that every request fails (the first such call says why
// on standard error).
const CurlFunctions& Curl();
