/*
 * Opens a media file's best audio stream and its decoder with FFmpeg, then measures the file and
 * reads its tags. The measures are the length the container tells, where the packets end near that
 * length, and the length of a full decode. ToldSamples, Tags and PacketsEnd read the format and
 * streamIndex that a successful Open sets. PacketsEnd moves the reading position, and every length
 * is counted at 48 kHz.
 */
#include "audio_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>

// Both calls accept the nulls that a failed Open, or none, leaves. A codec allocated before Open
// failed is freed here.
AudioSource::~AudioSource() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
}

bool AudioSource::Open(const std::string& path, std::string& why, const char* formatName) {
    av_log_set_level(AV_LOG_QUIET);
    AVDictionary* options = nullptr;
    // Restricts the opener to local files, so a reference inside the file cannot make FFmpeg fetch
    // anything else.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVInputFormat* reader = formatName ? av_find_input_format(formatName) : nullptr;
    int opened = avformat_open_input(&format, path.c_str(), reader, &options);
    av_dict_free(&options);
    if (opened < 0) {
        why = opened == AVERROR(EACCES) || opened == AVERROR(ENOENT) || opened == AVERROR(EISDIR) ? "unreadable" : "not audio";
        return false;
    }
    const AVCodec* decoder = nullptr;
    if (avformat_find_stream_info(format, nullptr) < 0 ||
        (streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 || !decoder) {
        why = "not audio";
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // An attached picture is cover art, not video, so a music file with a cover still opens.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            why = "video";
            return false;
        }
    }
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0 || codec->sample_rate < LeastRate || codec->ch_layout.nb_channels <= 0) {
        why = "damaged";
        return false;
    }
    return true;
}

std::int64_t AudioSource::ToldSamples() const {
    const AVStream* stream = format->streams[streamIndex];
    std::int64_t samples = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        samples = av_rescale_q(stream->duration, stream->time_base, AVRational{1, Rate});
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        samples = av_rescale(format->duration, Rate, AV_TIME_BASE);
    // Counted in the length, never heard: Opus's pre-skip, which the decoder drops.
    if (samples > 0 && stream->codecpar->initial_padding > 0 && stream->codecpar->sample_rate > 0)
        samples -= av_rescale(stream->codecpar->initial_padding, Rate, stream->codecpar->sample_rate);
    return samples > 0 && samples <= MostSamples ? samples : 0;
}

Id3Fields AudioSource::Tags() const {
    auto value = [this](const char* key) {
        const AVDictionaryEntry* entry = av_dict_get(format->metadata, key, nullptr, 0);
        // A stream's tag is used only when the container has none under that key.
        for (unsigned i = 0; !entry && i < format->nb_streams; ++i) entry = av_dict_get(format->streams[i]->metadata, key, nullptr, 0);
        return entry && entry->value ? std::string(entry->value) : std::string();
    };
    Id3Fields fields{value("artist"), value("title"), value("album"), value("track"), {}, {}};
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
        AVCodecID id = stream->codecpar->codec_id;
        if (id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_PNG) continue;
        fields.coverType = id == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg";
        fields.cover.assign(reinterpret_cast<const char*>(stream->attached_pic.data), std::size_t(stream->attached_pic.size));
        break;
    }
    return fields;
}

std::int64_t AudioSource::PacketsEnd(std::int64_t toldSamples) {
    AVStream* stream = format->streams[streamIndex];
    // Starts reading two seconds before the told end: a told 480000 samples (10 s) starts at
    // 384000. Lengths under two seconds read from 0.
    std::int64_t from = std::max<std::int64_t>(0, toldSamples - 2 * Rate);
    std::int64_t target = av_rescale_q(from, AVRational{1, Rate}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
    // A file whose reader cannot seek is read from its start: packets only, nothing decoded.
    if (from > 0 && av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) avformat_seek_file(format, -1, 0, 0, 0, 0);
    AVPacket* packet = av_packet_alloc();
    std::int64_t end = -1;
    while (packet && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE) {
            std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            // Each packet ends at its pts, counted from the stream's start, plus its duration,
            // with a negative duration taken as 0. Keeping the largest end makes packet order
            // irrelevant.
            end = std::max(end, av_rescale_q(packet->pts - start + std::max<std::int64_t>(packet->duration, 0), stream->time_base,
                                             AVRational{1, Rate}));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return end;
}

bool BelievableLength(std::int64_t samples, std::int64_t fileBytes) {
    constexpr std::int64_t LeastBytesASecond = 1000;
    // Compares whole seconds with thousands of bytes: a 1,000,000-byte file may claim up to 1000
    // seconds.
    return samples > 0 && samples / AudioSource::Rate <= fileBytes / LeastBytesASecond;
}

std::int64_t DecodedSamples(const std::string& path, const char* format) {
    AudioSource source;
    std::string why;
    if (!source.Open(path, why, format)) return -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t decoded = 0; // at the source's rate
    int rate = source.codec->sample_rate;
    auto receive = [&] {
        while (avcodec_receive_frame(source.codec, frame) == 0) {
            if (frame->sample_rate > 0) rate = frame->sample_rate;
            decoded += frame->nb_samples;
        }
    };
    while (packet && frame && av_read_frame(source.format, packet) >= 0) {
        if (packet->stream_index == source.streamIndex && avcodec_send_packet(source.codec, packet) == 0) receive();
        av_packet_unref(packet);
        // Frames are counted at the source's rate and scaled to 48 kHz only for this cap, which
        // stops an endless decode.
        if (av_rescale(decoded, AudioSource::Rate, rate) > AudioSource::MostSamples) break;
    }
    // The null packet flushes the decoder, so the frames it still holds are counted.
    avcodec_send_packet(source.codec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    std::int64_t samples = av_rescale(decoded, AudioSource::Rate, rate);
    return samples > 0 ? std::min(samples, AudioSource::MostSamples) : -1;
}
