#include "mp3_transcoder.h"

#include "audio_source.h"
#include "id3_tag.h"
#include "info_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr std::int64_t FrameSamples = 1152;
constexpr int GaplessDecoderDelay = 529; // what MP3 decoders skip beside the encoder's delay
constexpr std::size_t PieceBytes = 64 * 1024;
constexpr int ConvertSamples = 4096;
} // namespace

// FFmpeg's decoder and resampler over the file, and LAME over what they give.
struct Mp3Transcoder::Decoding {
    AudioSource source;
    SwrContext* resampler = nullptr;
    // What the resampler was made for: a frame of other channels, rate or sample format (a
    // damaged or changing stream) is passed over.
    int inputChannels = 0, inputRate = 0, inputFormat = -1;
    std::vector<const std::uint8_t*> noInput; // one pointer for each input channel, to no samples
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    lame_global_flags* lame = nullptr;

    std::string tag;             // the ID3v2 tag, until it is given out
    bool infoSent = false;
    bool sourceEnded = false;    // nothing more comes from the file (its end, or damage)
    bool resamplerFlushed = false;
    std::int64_t fed = 0;        // samples given to LAME, silence included
    std::int64_t sent = 0;       // bytes of frames given out, the Info frame aside
    std::string encoded;         // LAME's bytes not yet given out
    std::vector<float> left = std::vector<float>(ConvertSamples), right = std::vector<float>(ConvertSamples);
    std::vector<unsigned char> mp3 = std::vector<unsigned char>(ConvertSamples * 5 / 4 + 7200);

    ~Decoding() {
        if (lame) lame_close(lame);
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
    }

    // Gives LAME count samples of each channel (right is ignored for mono).
    void Encode(const float* l, const float* r, int count) {
        int made = lame_encode_buffer_ieee_float(lame, l, r, count, mp3.data(), int(mp3.size()));
        if (made > 0) encoded.append(reinterpret_cast<const char*>(mp3.data()), std::size_t(made));
        fed += count;
    }

    void EncodeSilence(std::int64_t count) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        while (count > 0) {
            int now = int(std::min<std::int64_t>(count, ConvertSamples));
            Encode(left.data(), right.data(), now);
            count -= now;
        }
    }

    // Resamples what the frame holds (or, with none, flushes what the resampler keeps at the
    // end) and encodes it, up to the planned samples. What did not fit is asked for with no new
    // input, never with none at all: that would flush, putting a filter's length of silence
    // in the middle of the track.
    void Convert(const AVFrame* from, std::int64_t planned) {
        if (from && (from->ch_layout.nb_channels != inputChannels || from->sample_rate != inputRate || from->format != inputFormat))
            return;
        const std::uint8_t** input = from ? const_cast<const std::uint8_t**>(from->extended_data) : nullptr;
        int inputCount = from ? from->nb_samples : 0;
        for (;;) {
            std::uint8_t* output[2] = {reinterpret_cast<std::uint8_t*>(left.data()), reinterpret_cast<std::uint8_t*>(right.data())};
            int made = swr_convert(resampler, output, ConvertSamples, input, inputCount);
            if (made <= 0) return;
            int wanted = int(std::min<std::int64_t>(made, planned - fed));
            // A damaged file can decode to anything: LAME takes only numbers within full scale
            // (past them, or not a number at all, it fails an assertion and ends the process).
            for (int i = 0; i < wanted; ++i) {
                left[i] = std::isfinite(left[i]) ? std::clamp(left[i], -1.0f, 1.0f) : 0.0f;
                right[i] = std::isfinite(right[i]) ? std::clamp(right[i], -1.0f, 1.0f) : 0.0f;
            }
            if (wanted > 0) Encode(left.data(), right.data(), wanted);
            if (made < ConvertSamples) return;
            if (from) input = noInput.data(); // then what the resampler still holds of it
            inputCount = 0;
        }
    }

    // One packet's worth of the source; sourceEnded once the file gives no more.
    void DecodeSome(std::int64_t planned) {
        if (fed >= planned) {
            sourceEnded = true;
            return;
        }
        int read = av_read_frame(source.format, packet);
        if (read < 0) {
            avcodec_send_packet(source.codec, nullptr); // drain the decoder, then the resampler
            while (avcodec_receive_frame(source.codec, frame) == 0) Convert(frame, planned);
            Convert(nullptr, planned);
            sourceEnded = true;
            return;
        }
        if (packet->stream_index == source.streamIndex && avcodec_send_packet(source.codec, packet) == 0)
            while (avcodec_receive_frame(source.codec, frame) == 0) Convert(frame, planned); // a damaged packet is passed over
        av_packet_unref(packet);
    }
};

bool Mp3Transcoder::KnownBitRate(int kilobits) { return BitRateIndex(kilobits) != 0 && kilobits >= 32; }

Mp3Transcoder::Mp3Transcoder() = default;
Mp3Transcoder::~Mp3Transcoder() = default;

bool Mp3Transcoder::Open(const std::string& path, int kilobits, std::string& why, std::int64_t decodedSamples) {
    decoding = std::make_unique<Decoding>();
    Decoding& d = *decoding;
    if (!d.source.Open(path, why)) return false;
    AVCodecContext* codec = d.source.codec;
    // The length promised: the one found by decoding, else the container's.
    std::int64_t samples = decodedSamples > 0 ? std::min(decodedSamples, AudioSource::MostSamples) : d.source.ToldSamples();
    if (samples <= 0) { // no length, or one no track has
        why = "damaged";
        return false;
    }

    plan.kilobits = KnownBitRate(kilobits) ? kilobits : 192;
    plan.channels = codec->ch_layout.nb_channels == 1 ? 1 : 2;
    AVChannelLayout input{}, output{};
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&input, codec->ch_layout.nb_channels);
    else av_channel_layout_copy(&input, &codec->ch_layout);
    av_channel_layout_default(&output, plan.channels);
    int made = swr_alloc_set_opts2(&d.resampler, &output, AV_SAMPLE_FMT_FLTP, Rate, &input, codec->sample_fmt,
                                   codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    static const std::uint8_t nothing[64] = {};
    d.inputChannels = codec->ch_layout.nb_channels;
    d.inputRate = codec->sample_rate;
    d.inputFormat = codec->sample_fmt;
    d.noInput.assign(std::size_t(std::max(d.inputChannels, AV_NUM_DATA_POINTERS)), nothing);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.lame = lame_init();
    if (made < 0 || swr_init(d.resampler) < 0 || !d.packet || !d.frame || !d.lame) {
        why = "damaged";
        return false;
    }
    lame_set_in_samplerate(d.lame, Rate);
    lame_set_out_samplerate(d.lame, Rate);
    lame_set_num_channels(d.lame, plan.channels);
    lame_set_mode(d.lame, plan.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(d.lame, vbr_off);
    lame_set_brate(d.lame, plan.kilobits);
    lame_set_bWriteVbrTag(d.lame, 0); // the Info frame is ours, sent first
    lame_set_write_id3tag_automatic(d.lame, 0);
    if (lame_init_params(d.lame) < 0) {
        why = "damaged";
        return false;
    }
    // Frames enough for the samples after the encoder's and the decoder's delays.
    int delay = lame_get_encoder_delay(d.lame);
    plan.samples = samples;
    // Two at least: a reader checks that a second frame follows the first before it takes a
    // file for MP3 (ffmpeg refuses one of a single frame).
    plan.frames = std::max<std::int64_t>(2, (samples + delay + GaplessDecoderDelay + FrameSamples - 1) / FrameSamples);
    plan.frameBytes = 144 * plan.kilobits * 1000 / Rate;
    d.tag = Id3v24Tag(d.source.Tags());
    plan.tagBytes = std::int64_t(d.tag.size());
    plan.bytes = plan.tagBytes + (plan.frames + 1) * plan.frameBytes;
    return true;
}

bool Mp3Transcoder::Next(std::string& out) {
    if (!decoding || !decoding->lame) return false;
    Decoding& d = *decoding;
    std::size_t before = out.size();
    if (!d.tag.empty()) out += d.tag, d.tag.clear();
    if (!d.infoSent) {
        int delay = lame_get_encoder_delay(d.lame);
        int padding = int(plan.frames * FrameSamples - delay - plan.samples);
        out += InfoFrame(plan, delay, padding, lame_get_lowpassfreq(d.lame), get_lame_short_version());
        d.infoSent = true;
    }
    const std::int64_t audioBytes = plan.frames * plan.frameBytes;
    while (d.sent < audioBytes && out.size() - before < PieceBytes) {
        if (d.encoded.empty()) {
            if (!d.sourceEnded) d.DecodeSome(plan.samples);
            else if (d.fed < plan.samples) d.EncodeSilence(std::min<std::int64_t>(plan.samples - d.fed, Rate)); // short or damaged: silence to the length, a second at a time
            else if (d.fed < plan.samples + 8 * FrameSamples) d.EncodeSilence(FrameSamples); // until LAME gives the last frames
            else {
                int made = lame_encode_flush(d.lame, d.mp3.data(), int(d.mp3.size()));
                if (made > 0) d.encoded.append(reinterpret_cast<const char*>(d.mp3.data()), std::size_t(made));
                else d.encoded.append(std::size_t(audioBytes - d.sent), '\0'); // never seen; the length holds
            }
            continue;
        }
        std::size_t take = std::size_t(std::min<std::int64_t>(std::int64_t(d.encoded.size()), audioBytes - d.sent));
        out.append(d.encoded, 0, take);
        d.encoded.erase(0, take);
        d.sent += std::int64_t(take);
    }
    if (d.sent >= audioBytes) d.encoded.clear();
    return out.size() > before;
}
