#pragma once
// Starting a thread without letting a failure (no resources) end the process.
#include "fault_injection.h"

#include <system_error>
#include <thread>
#include <utility>

// Starts work on a new thread into thread; false, with thread left empty, when none could start.
template <typename Work> bool StartThread(std::thread& thread, Work&& work) {
    if (FailsNow(FaultPoint::ThreadStart)) return false;
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
