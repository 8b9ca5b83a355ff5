#include "output.h"
#include "realtime_clock.h"

namespace {

class NullOutput : public AudioOutput {
  public:
    explicit NullOutput(PullFunction pull) : clock(pull, [](const float*, std::size_t) {}) {}

  private:
    RealTimeClock clock;
};

} // namespace

std::unique_ptr<AudioOutput> OpenNullOutput(PullFunction pull) { return std::make_unique<NullOutput>(pull); }
