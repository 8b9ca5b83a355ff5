#include "curl_library.h"

#include "../system/runtime_library.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* CurlLibraryName = "libcurl.so.4";

struct LoadState {
    std::mutex mutex; // held through a load: whoever asks meanwhile waits for it
    std::condition_variable settled;
    bool held = false;
    std::thread::id holder;
    bool abandoned = false;
    bool done = false;          // loaded, or failed to
    std::string failure;        // said by the first caller that meets it
    CurlFunctions functions{};  // written once, before ready
    std::atomic<bool> ready{false};
};
// Never destroyed: threads may wait on it while the process's static objects are torn down.
LoadState& state = *new LoadState;

// What stands in for libcurl when it could not be loaded: nothing can be made, so every request
// fails as one that cannot reach its server would.
CURL* NoEasyHandle() { return nullptr; }
CURLcode NoEasyOption(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode NoEasyInfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
CURLcode NoEasyTransfer(CURL*) { return CURLE_FAILED_INIT; }
CURLcode NoEasyPause(CURL*, int) { return CURLE_FAILED_INIT; }
void NoEasyCleanup(CURL*) {}
CURLSH* NoShare() { return nullptr; }
CURLSHcode NoShareOption(CURLSH*, CURLSHoption, ...) { return CURLSHE_INVALID; }
CURLM* NoMulti() { return nullptr; }
CURLMcode NoMultiHandle(CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode NoMultiPerform(CURLM*, int* running) { return *running = 0, CURLM_BAD_HANDLE; }
CURLMcode NoMultiPoll(CURLM*, curl_waitfd*, unsigned, int, int*) { return CURLM_BAD_HANDLE; }
CURLMcode NoMulti(CURLM*) { return CURLM_BAD_HANDLE; }
CURLMsg* NoMultiMessage(CURLM*, int* left) { return *left = 0, nullptr; }
const CurlFunctions NoCurl{NoEasyHandle,   NoEasyOption,  NoEasyInfo,     NoEasyTransfer, NoEasyPause, NoEasyCleanup,
                           NoShare,        NoShareOption, NoMulti,        NoMultiHandle,  NoMultiHandle,
                           NoMultiPerform, NoMultiPoll,   NoMulti,        NoMultiMessage, NoMulti};

// libcurl starts OpenSSL with every error text of both its libraries: a table of some 2,000
// texts, over half a megabyte of pages, read only to word a failed TLS connection, which this
// program never shows. Starting OpenSSL first without them keeps them unread. Nothing happens
// when libcurl uses another TLS library. (The option values are OpenSSL's fixed interface.)
void StartOpenSslWithoutErrorTexts() {
    constexpr std::uint64_t NoLoadCryptoStrings = 0x00000001, NoLoadSslStrings = 0x00100000;
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
    int (*initialise)(std::uint64_t, const void*) = nullptr;
    if (ResolveFunction(ssl, "OPENSSL_init_ssl", initialise)) initialise(NoLoadCryptoStrings | NoLoadSslStrings, nullptr);
    if (ssl) dlclose(ssl);
}

std::string Load(CurlFunctions& f) {
    void* library = OpenRuntimeLibrary(CurlLibraryName);
    if (!library) return dlerror();
    StartOpenSslWithoutErrorTexts();
    bool all = ResolveFunction(library, "curl_easy_init", f.easy_init) &&
               ResolveFunction(library, "curl_easy_setopt", f.easy_setopt) &&
               ResolveFunction(library, "curl_easy_getinfo", f.easy_getinfo) &&
               ResolveFunction(library, "curl_easy_perform", f.easy_perform) &&
               ResolveFunction(library, "curl_easy_pause", f.easy_pause) &&
               ResolveFunction(library, "curl_easy_cleanup", f.easy_cleanup) &&
               ResolveFunction(library, "curl_share_init", f.share_init) &&
               ResolveFunction(library, "curl_share_setopt", f.share_setopt) &&
               ResolveFunction(library, "curl_multi_init", f.multi_init) &&
               ResolveFunction(library, "curl_multi_add_handle", f.multi_add_handle) &&
               ResolveFunction(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
               ResolveFunction(library, "curl_multi_perform", f.multi_perform) &&
               ResolveFunction(library, "curl_multi_poll", f.multi_poll) &&
               ResolveFunction(library, "curl_multi_wakeup", f.multi_wakeup) &&
               ResolveFunction(library, "curl_multi_info_read", f.multi_info_read) &&
               ResolveFunction(library, "curl_multi_cleanup", f.multi_cleanup);
    decltype(&curl_global_init) globalInit = nullptr;
    if (!all || !ResolveFunction(library, "curl_global_init", globalInit))
        return std::string(CurlLibraryName) + " lacks a function";
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return "curl_global_init failed";
    return {};
}

// Loads on this thread, unless that was done or abandoned.
void LoadHere() {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.done || state.abandoned) return;
    CurlFunctions functions{};
    state.failure = Load(functions);
    state.functions = functions;
    state.done = true;
    state.ready.store(state.failure.empty(), std::memory_order_release);
    state.settled.notify_all();
}

} // namespace

void HoldCurlLoad() {
    // GnuTLS, which libcurl's RTMP and LDAP libraries bring, sets itself up as it loads (its
    // random source, its settings file, its cipher back ends): about 0.75 MB of pages for a
    // library this program never uses. Those two start it themselves before they use it. The
    // environment is changed only here, while the process has a single thread.
    setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.held = true;
    state.holder = std::this_thread::get_id();
}

void ReleaseCurlLoad() {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.held = false;
    }
    LoadHere();
}

void LoadCurlUnlessHeld() {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.held) return;
    }
    LoadHere();
}

void AbandonCurlLoad() {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.abandoned = true;
    state.settled.notify_all();
}

void ResumeCurlLoad() {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.abandoned = false;
}

const CurlFunctions& Curl() {
    if (state.ready.load(std::memory_order_acquire)) return state.functions;
    bool mayLoad = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        mayLoad = !state.held || state.holder == std::this_thread::get_id();
    }
    if (mayLoad) LoadHere();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.settled.wait(lock, [] { return state.done || state.abandoned; });
    if (state.ready) return state.functions;
    if (!state.failure.empty()) {
        std::fprintf(stderr, "muzyka: no web access: cannot load %s: %s\n", CurlLibraryName, state.failure.c_str());
        state.failure.clear(); // said once
    }
    return NoCurl;
}
