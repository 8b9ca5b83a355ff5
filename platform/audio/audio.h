#pragma once
// The audio library: network streams of MP3 audio, played through one output at 44100 Hz
// stereo. The ten calls keep the names and meanings the program's player expects of its audio
// library; all of them belong to the GUI thread. Addresses are Windows-1251 bytes.
//
// A handle names one stream; 0 and every handle that is not a live stream are refused by each
// call (see the failure values below). Handles are never reused within a run.
#include <cstdint>
#include <string>

using AudioHandle = std::uint32_t;

// What BASS_ChannelIsActive reports.
enum AudioActivity : std::uint32_t {
    AudioStopped = 0, // ended, never started, or not a stream
    AudioPlaying = 1,
    AudioStalled = 2, // playing, but the network is behind
    AudioPaused = 3,
};

constexpr std::uint32_t AudioAttributeVolume = 2;
constexpr std::uint32_t AudioDataFft2048 = 0x80000003; // 1024 magnitudes of the last 2048 frames
constexpr std::uint64_t AudioPositionFailed = ~std::uint64_t(0);
constexpr std::uint32_t AudioDataFailed = 0xFFFFFFFFu; // -1

// Starts opening the output chosen with SelectAudioOutput and returns at once: the device is
// opened on a thread of its own, so start-up never waits for it. Device -1 is the default.
bool BASS_Init(int device, std::uint32_t frequency, std::uint32_t flags, int window, const void* classId);

// Connects, reads and decodes until the first audio is buffered or the stream has failed, for
// at most 10 s. Returns the new stream's handle, stopped until played, or 0 on any failure:
// no output initialised, an empty or non-web address, no connection, a status other than 2xx,
// a body without MPEG audio, nothing within the time limit. Offset, flags, callback and user
// value are accepted as the player passes them (0, 0, null, null).
AudioHandle BASS_StreamCreateURL(const std::string& address, std::uint32_t offset, std::uint32_t flags,
                                 void* downloadProcedure, void* user);

// Plays, or resumes where paused. A network stream cannot be rewound: restart is refused once
// anything has been heard. Refused, too, for a stream that has ended.
bool BASS_ChannelPlay(AudioHandle handle, bool restart);
bool BASS_ChannelPause(AudioHandle handle); // keeps the position
AudioActivity BASS_ChannelIsActive(AudioHandle handle);
// Stops the stream at once, its transfer included, and forgets the handle.
bool BASS_StreamFree(AudioHandle handle);
// Volume (attribute 2), 0.0 to 1.0, applied at once with a ramp of a few milliseconds.
bool BASS_ChannelSetAttribute(AudioHandle handle, std::uint32_t attribute, float value);
// Moves to the place of the track given in bytes of 16-bit stereo (4 a frame), mode 0 only: the
// stream asks for the bytes from there (by the MP3's Info table or its constant bit rate),
// what the output queued of the old place is dropped, and the position reads the new place as
// soon as the stream gives audio from there. False for a stream that has ended, is still starting, or is none.
bool BASS_ChannelSetPosition(AudioHandle handle, std::uint64_t position, std::uint32_t mode);
// Bytes of 16-bit stereo heard so far (4 a frame); mode 0 only. AudioPositionFailed when refused.
std::uint64_t BASS_ChannelGetPosition(AudioHandle handle, std::uint32_t mode);
// -1.0 for a handle that is not a stream.
double BASS_ChannelBytes2Seconds(AudioHandle handle, std::uint64_t position);
// With AudioDataFft2048: 1024 floats, bin 0 first, of the last 2048 frames heard mixed to mono
// under a Hann window, before the volume; a full-scale sine in the middle of a bin gives about
// 0.5 there. Returns the bytes written, or AudioDataFailed.
std::uint32_t BASS_ChannelGetData(AudioHandle handle, void* buffer, std::uint32_t length);

// ---- Beyond the player's calls ---------------------------------------------------------------

// "auto" (or "device"), "pulse", "portaudio", "null" or "wav:PATH" (UTF-8 path); false for
// anything else. Call before BASS_Init. Auto plays into the desktop's sound server when one
// answers, else into PortAudio's default device, else into the null output; one line on
// standard error says which output opened.
bool SelectAudioOutput(const std::string& choice);
// The HTTP status with which the server refused the last BASS_StreamCreateURL (403 when the
// session has ended, say), StreamRefusedKey when the server's key was not the trusted one; 0
// when it made a stream or failed for any other reason.
constexpr long StreamRefusedKey = -2;
long LastStreamRefusal();
// True once the stream's transfer broke off and asking again for the rest (from the first
// byte missing, for 30 s) brought nothing: what came is played, and the track ends short.
bool StreamCameShort(AudioHandle handle);
// True once every byte of the stream's body has come: its end is near, and the next track may
// be opened ahead.
bool StreamFullyReceived(AudioHandle handle);
// Makes a stream that was created and not played go on where another ends, in the same moment
// of the output, sample to sample (an album without gaps: each stream's decoder leaves out the
// encoder's delay and padding). It takes the other's volume. Freeing the other afterwards
// drops none of it from the output. False when either is no stream, the next already plays,
// or the other has ended.
bool QueueStreamAfter(AudioHandle next, AudioHandle current);
// "pulse", "portaudio", "null" or "wav": the output BASS_Init opened, once it has; "" when
// none is open.
std::string OpenedAudioOutput();
// Frees every stream and closes the output (a capture file gets its final header). Runs by
// itself at the end of the process; BASS_Init may be called again afterwards.
void ShutdownAudio();
