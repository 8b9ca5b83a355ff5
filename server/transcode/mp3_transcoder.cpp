#include "mp3_transcoder.h"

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
constexpr std::int64_t MostSamples = std::int64_t(Mp3Transcoder::Rate) * 60 * 60 * 12; // 12 hours

// What the file says of itself, as FFmpeg reads its tags (any format's names for them), and its
// front cover: the first picture attached to it.
Id3Fields SourceTags(AVFormatContext* format) {
    auto value = [format](const char* key) {
        const AVDictionaryEntry* entry = av_dict_get(format->metadata, key, nullptr, 0);
        for (unsigned i = 0; !entry && i < format->nb_streams; ++i) entry = av_dict_get(format->streams[i]->metadata, key, nullptr, 0);
        return entry && entry->value ? std::string(entry->value) : std::string();
    };
    Id3Fields fields{value("artist"), value("title"), value("album"), value("track"), {}, {}};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
        AVCodecID codec = stream->codecpar->codec_id;
        if (codec != AV_CODEC_ID_MJPEG && codec != AV_CODEC_ID_PNG) continue;
        fields.coverType = codec == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg";
        fields.cover.assign(reinterpret_cast<const char*>(stream->attached_pic.data), std::size_t(stream->attached_pic.size));
        break;
    }
    return fields;
}

} // namespace

// FFmpeg's decoder and resampler over the file, and LAME over what they give.
struct Mp3Transcoder::Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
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
        avcodec_free_context(&codec);
        avformat_close_input(&format);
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

    // Resamples what the frame holds (or what the resampler keeps, with none) and encodes it, up
    // to the planned samples.
    void Convert(const AVFrame* from, std::int64_t planned) {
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
            input = nullptr, inputCount = 0; // then what the resampler still holds
            if (made < ConvertSamples) return;
        }
    }

    // One packet's worth of the source; sourceEnded once the file gives no more.
    void DecodeSome(std::int64_t planned) {
        if (fed >= planned) {
            sourceEnded = true;
            return;
        }
        int read = av_read_frame(format, packet);
        if (read < 0) {
            avcodec_send_packet(codec, nullptr); // drain the decoder, then the resampler
            while (avcodec_receive_frame(codec, frame) == 0) Convert(frame, planned);
            Convert(nullptr, planned);
            sourceEnded = true;
            return;
        }
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet) == 0)
            while (avcodec_receive_frame(codec, frame) == 0) Convert(frame, planned); // a damaged packet is passed over
        av_packet_unref(packet);
    }
};

bool Mp3Transcoder::KnownBitRate(int kilobits) { return BitRateIndex(kilobits) != 0 && kilobits >= 32; }

Mp3Transcoder::Mp3Transcoder() = default;
Mp3Transcoder::~Mp3Transcoder() = default;

bool Mp3Transcoder::Open(const std::string& path, int kilobits, std::string& why) {
    decoding = std::make_unique<Decoding>();
    Decoding& d = *decoding;
    av_log_set_level(AV_LOG_QUIET);
    if (avformat_open_input(&d.format, path.c_str(), nullptr, nullptr) < 0) {
        why = "not audio";
        return false;
    }
    const AVCodec* decoder = nullptr;
    if (avformat_find_stream_info(d.format, nullptr) < 0 ||
        (d.streamIndex = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 || !decoder) {
        why = "not audio";
        return false;
    }
    AVStream* stream = d.format->streams[d.streamIndex];
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, stream->codecpar) < 0 || avcodec_open2(d.codec, decoder, nullptr) < 0 ||
        d.codec->sample_rate <= 0 || d.codec->ch_layout.nb_channels <= 0) {
        why = "damaged";
        return false;
    }
    // The length promised: the stream's, else the file's.
    std::int64_t samples = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        samples = av_rescale_q(stream->duration, stream->time_base, AVRational{1, Rate});
    else if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0)
        samples = av_rescale(d.format->duration, Rate, AV_TIME_BASE);
    if (samples <= 0 || samples > MostSamples) { // no length, or one no track has
        why = "damaged";
        return false;
    }

    plan.kilobits = KnownBitRate(kilobits) ? kilobits : 192;
    plan.channels = d.codec->ch_layout.nb_channels == 1 ? 1 : 2;
    AVChannelLayout input{}, output{};
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&input, d.codec->ch_layout.nb_channels);
    else av_channel_layout_copy(&input, &d.codec->ch_layout);
    av_channel_layout_default(&output, plan.channels);
    int made = swr_alloc_set_opts2(&d.resampler, &output, AV_SAMPLE_FMT_FLTP, Rate, &input, d.codec->sample_fmt,
                                   d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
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
    plan.frames = (samples + delay + GaplessDecoderDelay + FrameSamples - 1) / FrameSamples;
    plan.frameBytes = 144 * plan.kilobits * 1000 / Rate;
    d.tag = Id3v24Tag(SourceTags(d.format));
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
