#pragma once
// Test-only failures of the platform's fallible calls: a test arms one kind of call to fail on
// its Nth use, runs the program, and checks what the user would see. Built in only with
// MUZYKA_FAULT_INJECTION (the sanitizer build); elsewhere every check is a constant false.
enum class FaultPoint {
    FileCreate,
    FileWrite,
    FileRename,
    FileFlush,
    HttpConnect, // the request's connection is refused
    HttpStatus,  // the request's answer counts as 500
    HttpRead,    // the request's transfer breaks once its body has begun
    DecoderOpen,
    DecoderFeed,
    AudioOpen,
    AudioWrite,  // one block the output should have played is lost
    ThreadStart,
    StreamWake, // a stream's thread, asleep with a full ring, wakes 120 ms late (a busy machine)
};
constexpr int FaultPointCount = 13;

#ifdef MUZYKA_FAULT_INJECTION
// Counts one use of the call; true when it is the use armed to fail. Lock-free: the audio
// output's real-time thread asks too.
bool FailsNow(FaultPoint point);
// From now on, the use-th use (1: the next) of point fails, once; the uses of every point are
// counted afresh. A use of 0 arms nothing.
void ArmFault(FaultPoint point, int use);
int FaultUses(FaultPoint point); // since the last ArmFault
#else
constexpr bool FailsNow(FaultPoint) { return false; }
#endif
