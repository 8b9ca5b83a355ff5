/*
 * Counts each fault point's uses in atomics, so any thread may ask, and fails only the armed
 * point's armed use; arming counts every point afresh.
 */
#include "fault_injection.h"

#ifdef MUZYKA_FAULT_INJECTION
#include <atomic>

namespace {

std::atomic<int> uses[FaultPointCount];
std::atomic<int> armedPoint{-1};
std::atomic<int> armedUse{0};

} // namespace

bool FailsNow(FaultPoint point) {
    int index = int(point);
    // fetch_add returns the count before this use, so the first use is 1, matching ArmFault's 1
    // for the next use.
    int use = uses[index].fetch_add(1) + 1;
    return armedPoint.load() == index && use == armedUse.load();
}

void ArmFault(FaultPoint point, int use) {
    // Disarmed first and armed last, so a use counted while the counts and armedUse change cannot
    // match.
    armedPoint = -1;
    for (std::atomic<int>& count : uses) count = 0;
    armedUse = use;
    armedPoint = use > 0 ? int(point) : -1;
}

int FaultUses(FaultPoint point) { return uses[int(point)].load(); }
#endif
