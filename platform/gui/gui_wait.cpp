#include "gui_wait.h"

#include <atomic>
#include <thread>

namespace {
std::atomic<bool (*)()> closingCheck{nullptr};
std::thread::id checkingThread; // set with the check, before any wait reads it
} // namespace

void SetClosingCheck(bool (*check)()) {
    checkingThread = std::this_thread::get_id();
    closingCheck = check;
}

bool ProgramClosing() {
    bool (*check)() = closingCheck;
    return check && std::this_thread::get_id() == checkingThread && check();
}
