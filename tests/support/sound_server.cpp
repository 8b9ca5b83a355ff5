/*
 * Starts a private PulseAudio server in a child process, with a null sink and an anonymous socket
 * in a fresh folder, and records that sink's monitor on a thread. The server points PULSE_SERVER
 * at its socket, so recorders and players made after it connect there. The recorder thread appends
 * 10 ms blocks under a mutex and wakes waiters; Since waits on that and cuts out what played after
 * a moment.
 */
#include "sound_server.h"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

PrivateSoundServer::PrivateSoundServer() {
    char pattern[] = "/tmp/muzyka-sound-server-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    std::string socket = folder + "/native";
    // The child becomes pulseaudio; _exit(127) runs only when exec fails and skips the parent's
    // exit handlers.
    pid = fork();
    if (pid == 0) {
        // Its own home and runtime folders: no cookie, configuration or socket of the machine's.
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (folder + "/run").c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::string sink = "module-null-sink sink_name=muzyka_test rate=44100 channels=2";
        std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "--disable-shm=no", "--log-level=error", "--log-target=stderr", "-L", sink.c_str(), "-L", protocol.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Set in the parent before probing, so a connection with no server named reaches the private
    // socket.
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // Polls up to 500 times, 10 ms apart; a child that has already exited ends the wait with pid
    // -1, so the destructor signals nothing.
    for (int i = 0; i < 500 && pid > 0; ++i) {
        if (std::filesystem::exists(socket)) {
            // The socket is made before the sink is loaded: a recorder's connection tells.
            pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 2};
            if (pa_simple* probe = pa_simple_new(nullptr, "muzyka-test", PA_STREAM_RECORD, "muzyka_test.monitor", "probe", &spec,
                                                 nullptr, nullptr, nullptr)) {
                pa_simple_free(probe);
                answering = true;
                break;
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PrivateSoundServer::~PrivateSoundServer() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (!folder.empty()) std::filesystem::remove_all(folder);
}

MonitorRecorder::MonitorRecorder() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    // One block per fragment makes each read return about every 10 ms; a maxlength of -1 leaves
    // the server's default.
    attributes.fragsize = Recording::BlockFrames * 2 * sizeof(float);
    int error = 0;
    pa_simple* simple = pa_simple_new(nullptr, "muzyka-test", PA_STREAM_RECORD, "muzyka_test.monitor", "monitor", &spec,
                                      nullptr, &attributes, &error);
    if (!simple) return;
    connection = simple;
    // The thread checks stop only between reads, and each read blocks until the next block
    // arrives.
    thread = std::thread([this, simple] {
        constexpr std::size_t BlockFrames = Recording::BlockFrames;
        float block[BlockFrames * 2];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stop) return;
            }
            if (pa_simple_read(simple, block, sizeof block, nullptr) < 0) return;
            Clock::time_point now = Clock::now();
            double sum = 0;
            for (std::size_t i = 0; i < BlockFrames; ++i) sum += block[i * 2] * block[i * 2];
            std::lock_guard<std::mutex> lock(mutex);
            // A block's play time is worked back from its read time: with 5 blocks held and the
            // sixth read at t, the first would have played at t − 50 ms; the earliest such start
            // is kept, so a late read never moves the timeline later.
            Clock::time_point start = now - BlockSpan * all.blocks.size();
            if (all.blocks.empty() || start < sinkStart) sinkStart = start;
            all.blocks.push_back({now, float(std::sqrt(sum / BlockFrames)), all.left.size()});
            for (std::size_t i = 0; i < BlockFrames; ++i) all.left.push_back(block[i * 2]);
            arrived.notify_all();
        }
    });
}

MonitorRecorder::~MonitorRecorder() {
    if (!connection) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    thread.join(); // the monitor delivers a block every 10 ms, silence included
    pa_simple_free(static_cast<pa_simple*>(connection));
}

bool MonitorRecorder::recording() {
    for (int i = 0; connection && i < 300; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::size_t count = all.blocks.size();
            // Ready once more than 10 blocks exist and the last five intervals took under 80 ms
            // together; gives up after about 300 tries.
            if (count > 10 && all.blocks[count - 1].arrived - all.blocks[count - 6].arrived < std::chrono::milliseconds(80))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Recording MonitorRecorder::Since(Clock::time_point moment) {
    const Clock::time_point asked = Clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    // Everything the sink has played by now: a recorder woken late has yet to read some of it.
    arrived.wait_for(lock, std::chrono::seconds(2), [&] {
        // Waits, for at most 2 s, until the last block's place on the timeline reaches the moment
        // of the call; stop ends the wait.
        return stop || (!all.blocks.empty() && sinkStart + BlockSpan * (all.blocks.size() - 1) >= asked);
    });
    Recording since;
    // Blocks at or before the moment are skipped: with sinkStart t0 and moment t0 + 25 ms, blocks
    // 0 to 2 go and the copy starts at block 3.
    std::size_t first = 0;
    while (first < all.blocks.size() && sinkStart + BlockSpan * first <= moment) ++first;
    if (first == all.blocks.size()) return since;
    std::size_t start = all.blocks[first].firstFrame;
    since.left.assign(all.left.begin() + std::ptrdiff_t(start), all.left.end());
    // Frame offsets are rebased to the copied samples, and each arrival becomes its place on the
    // timeline.
    for (std::size_t i = first; i < all.blocks.size(); ++i)
        since.blocks.push_back({sinkStart + BlockSpan * i, all.blocks[i].level, all.blocks[i].firstFrame - start});
    return since;
}
