/*
 * Plays to nowhere: a real-time clock keeps pulling from the mixer and discards each block, so
 * playback time still advances without any sound device.
 */
#include "output.h"
#include "realtime_clock.h"

namespace {

class NullOutput : public AudioOutput {
  public:
    explicit NullOutput(PullFunction pull) : clock(pull, [](const float*, std::size_t) {}) {}
    bool Started() const { return clock.Started(); }
    const char* Name() const override { return "null"; }

  private:
    RealTimeClock clock;
};

} // namespace

std::unique_ptr<AudioOutput> OpenNullOutput(PullFunction pull) {
    auto output = std::make_unique<NullOutput>(pull);
    // Null when the clock did not start.
    return output->Started() ? std::move(output) : nullptr;
}
