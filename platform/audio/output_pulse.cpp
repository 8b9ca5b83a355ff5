// The desktop's sound server, through libpulse (PipeWire's pulse server speaks the same
// protocol). The server holds about 200 ms ahead of the listener and asks for more in blocks of
// about 50 ms; pause, volume and a dropped track act in the server at once, so a larger buffer
// is never heard as a slower answer. The output's thread runs libpulse's main loop and is the
// only one to touch it: the GUI thread leaves its wishes in atomics and wakes the loop.
#include "output.h"

#include "../system/fault_injection.h"
#include "../system/runtime_library.h"
#include "../system/threads.h"
#include "mixer.h"
#include "playing_position.h"
#include "realtime_clock.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <thread>

namespace {

constexpr std::uint32_t Rate = 44100;
constexpr std::size_t BytesPerFrame = 2 * sizeof(float);
constexpr std::uint32_t QueuedMs = 200; // held by the server
constexpr std::uint32_t RequestMs = 50; // the block it asks for
static_assert(Rate * QueuedMs / 1000 <= OutputBurstFrames, "the streams' rings are made for this much at once");
constexpr auto ConnectLimit = std::chrono::seconds(3);
constexpr auto HoldLimit = std::chrono::milliseconds(200);

// libpulse, opened when the output is first asked for: a program playing to the null output or
// a file never loads it.
struct PulseLibrary {
    decltype(&pa_mainloop_new) mainloop_new;
    decltype(&pa_mainloop_get_api) mainloop_get_api;
    decltype(&pa_mainloop_iterate) mainloop_iterate;
    decltype(&pa_mainloop_prepare) mainloop_prepare;
    decltype(&pa_mainloop_poll) mainloop_poll;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch;
    decltype(&pa_mainloop_wakeup) mainloop_wakeup;
    decltype(&pa_mainloop_free) mainloop_free;
    decltype(&pa_context_new) context_new;
    decltype(&pa_context_connect) context_connect;
    decltype(&pa_context_get_state) context_get_state;
    decltype(&pa_context_disconnect) context_disconnect;
    decltype(&pa_context_unref) context_unref;
    decltype(&pa_context_set_sink_input_volume) context_set_sink_input_volume;
    decltype(&pa_stream_new) stream_new;
    decltype(&pa_stream_connect_playback) stream_connect_playback;
    decltype(&pa_stream_get_state) stream_get_state;
    decltype(&pa_stream_set_write_callback) stream_set_write_callback;
    decltype(&pa_stream_writable_size) stream_writable_size;
    decltype(&pa_stream_begin_write) stream_begin_write;
    decltype(&pa_stream_write) stream_write;
    decltype(&pa_stream_cork) stream_cork;
    decltype(&pa_stream_flush) stream_flush;
    decltype(&pa_stream_get_latency) stream_get_latency;
    decltype(&pa_stream_get_index) stream_get_index;
    decltype(&pa_stream_disconnect) stream_disconnect;
    decltype(&pa_stream_unref) stream_unref;
    decltype(&pa_operation_unref) operation_unref;
    decltype(&pa_sw_volume_from_linear) sw_volume_from_linear;
    decltype(&pa_cvolume_set) cvolume_set;
};

const PulseLibrary* OpenPulseLibrary() {
    static const PulseLibrary* opened = []() -> const PulseLibrary* {
        static PulseLibrary p{};
        void* l = OpenRuntimeLibrary("libpulse.so.0");
        bool all = ResolveFunction(l, "pa_mainloop_new", p.mainloop_new) &&
                   ResolveFunction(l, "pa_mainloop_get_api", p.mainloop_get_api) &&
                   ResolveFunction(l, "pa_mainloop_iterate", p.mainloop_iterate) &&
                   ResolveFunction(l, "pa_mainloop_prepare", p.mainloop_prepare) &&
                   ResolveFunction(l, "pa_mainloop_poll", p.mainloop_poll) &&
                   ResolveFunction(l, "pa_mainloop_dispatch", p.mainloop_dispatch) &&
                   ResolveFunction(l, "pa_mainloop_wakeup", p.mainloop_wakeup) &&
                   ResolveFunction(l, "pa_mainloop_free", p.mainloop_free) &&
                   ResolveFunction(l, "pa_context_new", p.context_new) &&
                   ResolveFunction(l, "pa_context_connect", p.context_connect) &&
                   ResolveFunction(l, "pa_context_get_state", p.context_get_state) &&
                   ResolveFunction(l, "pa_context_disconnect", p.context_disconnect) &&
                   ResolveFunction(l, "pa_context_unref", p.context_unref) &&
                   ResolveFunction(l, "pa_context_set_sink_input_volume", p.context_set_sink_input_volume) &&
                   ResolveFunction(l, "pa_stream_new", p.stream_new) &&
                   ResolveFunction(l, "pa_stream_connect_playback", p.stream_connect_playback) &&
                   ResolveFunction(l, "pa_stream_get_state", p.stream_get_state) &&
                   ResolveFunction(l, "pa_stream_set_write_callback", p.stream_set_write_callback) &&
                   ResolveFunction(l, "pa_stream_writable_size", p.stream_writable_size) &&
                   ResolveFunction(l, "pa_stream_begin_write", p.stream_begin_write) &&
                   ResolveFunction(l, "pa_stream_write", p.stream_write) &&
                   ResolveFunction(l, "pa_stream_cork", p.stream_cork) &&
                   ResolveFunction(l, "pa_stream_flush", p.stream_flush) &&
                   ResolveFunction(l, "pa_stream_get_latency", p.stream_get_latency) &&
                   ResolveFunction(l, "pa_stream_get_index", p.stream_get_index) &&
                   ResolveFunction(l, "pa_stream_disconnect", p.stream_disconnect) &&
                   ResolveFunction(l, "pa_stream_unref", p.stream_unref) &&
                   ResolveFunction(l, "pa_operation_unref", p.operation_unref) &&
                   ResolveFunction(l, "pa_sw_volume_from_linear", p.sw_volume_from_linear) &&
                   ResolveFunction(l, "pa_cvolume_set", p.cvolume_set);
        return all ? &p : nullptr;
    }();
    return opened;
}

class PulseOutput : public AudioOutput {
  public:
    PulseOutput(const PulseLibrary& pa, PullFunction pull) : pa(pa), pull(pull) {}
    ~PulseOutput() override {
        stopRequested = true;
        if (thread.joinable()) {
            pa.mainloop_wakeup(loop);
            thread.join();
        }
        fallback.reset();
        if (stream) {
            pa.stream_disconnect(stream);
            pa.stream_unref(stream);
        }
        if (context) {
            pa.context_disconnect(context);
            pa.context_unref(context);
        }
        if (loop) pa.mainloop_free(loop);
    }

    // Connects to the default server and sink, corked until something plays; false when no
    // server answers in time.
    bool Open() {
        loop = pa.mainloop_new();
        if (!loop) return false;
        context = pa.context_new(pa.mainloop_get_api(loop), "Muzyka");
        // Never starts a server of its own: with none running, the device output is the choice.
        if (!context || pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        auto deadline = std::chrono::steady_clock::now() + ConnectLimit;
        if (!LoopUntil(deadline, [this] { return Settled(pa.context_get_state(context)); }) ||
            pa.context_get_state(context) != PA_CONTEXT_READY)
            return false;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, Rate, 2};
        stream = pa.stream_new(context, "Muzyka", &spec, nullptr);
        if (!stream) return false;
        pa.stream_set_write_callback(stream, &PulseOutput::Writable, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(Rate * QueuedMs / 1000 * BytesPerFrame);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(Rate * RequestMs / 1000 * BytesPerFrame);
        attributes.fragsize = std::uint32_t(-1);
        auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa.stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) return false;
        if (!LoopUntil(deadline, [this] { return pa.stream_get_state(stream) != PA_STREAM_CREATING; }) ||
            pa.stream_get_state(stream) != PA_STREAM_READY)
            return false;
        position.Publish(MixerFramesPulled(), MixerFramesPulled(), false);
        return StartThread(thread, [this] { Run(); });
    }

    const char* Name() const override { return "pulse"; }

    std::uint64_t FramePlayed() const override {
        return lost.load(std::memory_order_acquire) ? MixerFramesPulled() : position.Now();
    }

    void Hold(bool hold) override {
        if (lost.load()) return;
        holdWanted = hold;
        pa.mainloop_wakeup(loop);
        // Once the loop has taken the hold it makes no pull: the caller may change what plays.
        for (auto deadline = std::chrono::steady_clock::now() + HoldLimit;
             hold && !holdTaken.load() && !lost.load() && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    void Drop() override {
        if (lost.load()) return;
        dropsWanted.fetch_add(1);
        pa.mainloop_wakeup(loop);
    }

    bool SetVolume(float volume) override {
        if (lost.load()) return false;
        volumeWanted = volume;
        pa.mainloop_wakeup(loop);
        return true;
    }

  private:
    static bool Settled(pa_context_state_t state) {
        return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    }

    // Runs the loop until done() or the deadline; false at the deadline or on the loop's failure.
    template <typename Done> bool LoopUntil(std::chrono::steady_clock::time_point deadline, Done done) {
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (pa.mainloop_prepare(loop, int(left.count())) < 0 || pa.mainloop_poll(loop) < 0 || pa.mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    void Run() {
        pthread_setname_np(pthread_self(), "audio-pulse");
        while (!stopRequested.load()) {
            if (pa.mainloop_iterate(loop, 1, nullptr) < 0 || pa.context_get_state(context) != PA_CONTEXT_READY ||
                pa.stream_get_state(stream) != PA_STREAM_READY) {
                if (!stopRequested.load()) GoOnWithoutTheServer();
                return;
            }
            TakeWishes();
        }
    }

    // The server went away mid-play: the sound goes on, unheard, in real time, so that the
    // player's clock and its advance go on too.
    void GoOnWithoutTheServer() {
        std::fprintf(stderr, "muzyka: the sound server went away; playing into the null output\n");
        fallback = std::make_unique<RealTimeClock>(pull, [](const float*, std::size_t) {});
        lost.store(true, std::memory_order_release);
    }

    // The GUI thread's wishes, in order: a drop, the hold, the volume.
    void TakeWishes() {
        std::uint32_t drops = dropsWanted.load();
        if (drops != dropsDone) {
            dropsDone = drops;
            Forget(pa.stream_flush(stream, nullptr, nullptr));
            position.Publish(MixerFramesPulled(), MixerFramesPulled(), !held);
        }
        bool hold = holdWanted.load();
        if (hold != held) {
            std::uint64_t now = position.Now();
            Forget(pa.stream_cork(stream, hold, nullptr, nullptr));
            held = hold;
            position.Publish(now, MixerFramesPulled(), !held);
            holdTaken = held;
        }
        float volume = volumeWanted.load();
        if (volume != volumeSet) {
            volumeSet = volume;
            pa_cvolume levels;
            pa.cvolume_set(&levels, 2, pa.sw_volume_from_linear(volume));
            Forget(pa.context_set_sink_input_volume(context, pa.stream_get_index(stream), &levels, nullptr, nullptr));
        }
        if (!held) Fill();
    }

    void Forget(pa_operation* operation) {
        if (operation) pa.operation_unref(operation);
    }

    static void Writable(pa_stream*, std::size_t, void* self) { static_cast<PulseOutput*>(self)->Fill(); }

    // Gives the server all the room it has, straight from the mixer into its memory. Nothing while
    // a wish waits: a hold or a drop is taken first.
    void Fill() {
        if (held || holdWanted.load() || dropsWanted.load() != dropsDone) return;
        bool wrote = false;
        for (std::size_t room = pa.stream_writable_size(stream); room != std::size_t(-1) && room >= BytesPerFrame;) {
            void* data = nullptr;
            std::size_t bytes = room;
            if (pa.stream_begin_write(stream, &data, &bytes) < 0 || !data || bytes < BytesPerFrame) break;
            std::size_t frames = bytes / BytesPerFrame;
            pull(static_cast<float*>(data), frames);
            if (FailsNow(FaultPoint::AudioWrite)) // the block is lost: silence instead
                for (std::size_t i = 0; i < frames * 2; ++i) static_cast<float*>(data)[i] = 0.0f;
            if (pa.stream_write(stream, data, frames * BytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
            room -= frames * BytesPerFrame;
            wrote = true;
        }
        if (wrote) PublishLatency();
    }

    // The frame heard now is the last one written less what the server says is still ahead.
    void PublishLatency() {
        std::uint64_t written = MixerFramesPulled();
        pa_usec_t ahead = 0;
        int negative = 0;
        std::uint64_t queued = Rate * QueuedMs / 1000; // before the server has told its timing
        if (pa.stream_get_latency(stream, &ahead, &negative) == 0) queued = negative ? 0 : ahead * Rate / 1000000;
        position.Publish(written > queued ? written - queued : 0, written, true);
    }

    const PulseLibrary& pa;
    PullFunction pull;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::thread thread;
    std::unique_ptr<RealTimeClock> fallback; // once the server has gone
    PlayingPosition position;
    std::atomic<bool> stopRequested{false}, lost{false};
    // The GUI thread's wishes, and the loop's own record of what it has done of them.
    std::atomic<bool> holdWanted{true}, holdTaken{true};
    std::atomic<std::uint32_t> dropsWanted{0};
    std::atomic<float> volumeWanted{1.0f};
    bool held = true; // started corked
    std::uint32_t dropsDone = 0;
    float volumeSet = 1.0f;
};

} // namespace

std::unique_ptr<AudioOutput> OpenPulseOutput(PullFunction pull) {
    const PulseLibrary* pa = OpenPulseLibrary();
    if (!pa) return nullptr;
    auto output = std::make_unique<PulseOutput>(*pa, pull);
    if (!output->Open()) return nullptr;
    return output;
}
