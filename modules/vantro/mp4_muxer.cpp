#include "modules/vantro/mp4_muxer.h"

#include <cassert>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "platform/base/log.h"
#include "platform/host/amr_nb_frames.h"
#include "platform/host/mv_string.h"

namespace vantro {
namespace {

constexpr const char* kTag = "Vantro";
constexpr int kAmrRate = 8000;
constexpr int kAmrFrameSamples = kAmrRate * host::kAmrFrameMs / 1000;
constexpr uint32_t kMaxSample = 16u << 20;  // far above any coded frame; keeps packet sizes in range

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

Mp4Muxer::~Mp4Muxer() { Release(); }

void Mp4Muxer::CheckThread() {
    if (m_caller == std::thread::id()) m_caller = std::this_thread::get_id();
    assert(m_caller == std::this_thread::get_id() && "a muxer called from a second thread");
}

bool Mp4Muxer::Open(const wchar_t* path, uint32_t width, uint32_t height) {
    CheckThread();
    if (m_pFormat || !path) return false;
    m_strPath = Util::Convert::Utf8FromWS(path);
    // The profile is chosen at the header, once the audio format is known; the file exists from now.
    AVIOContext* io = nullptr;
    const int rc = avio_open(&io, m_strPath.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "cannot create \"%s\": %s", m_strPath.c_str(),
                 AvError(rc).c_str());
        return false;
    }
    m_pFormat = avformat_alloc_context();
    if (!m_pFormat) {
        avio_closep(&io);
        return false;
    }
    m_pFormat->pb = io;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "open \"%s\" (%ux%u asked)", m_strPath.c_str(), width, height);
    return true;
}

bool Mp4Muxer::SetAudioFormat(uint32_t type) {
    CheckThread();
    if (m_bHeader || m_audioType) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "audio format %u refused: the format is set already", type);
        return false;
    }
    if (type != kAudioAmrNb) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "audio format %u refused: only AMR-NB is recorded", type);
        return false;
    }
    m_audioType = type;
    return true;
}

bool Mp4Muxer::WriteSample(const uint8_t* data, uint32_t size, uint32_t isVideo, uint8_t key) {
    CheckThread();
    if (!m_pFormat || m_bBroken || !data || size == 0 || size > kMaxSample) return false;
    if (isVideo) return WriteVideo(data, size, key != 0);
    return WriteAudio(data, size);
}

bool Mp4Muxer::WriteHeader(const uint8_t* data, uint32_t size) {
    const std::optional<H264ParameterSets> sets = FindParameterSets(data, size);
    const std::optional<H264StreamInfo> info = sets ? ReadSequenceParameterSet(sets->sps) : std::nullopt;
    if (!info) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "key frame of %u bytes without usable parameter sets skipped",
                 size);
        return false;
    }
    // Streams once made stay in the context: a header that fails ends the file.
    m_bBroken = true;
    m_pFormat->oformat = av_guess_format(m_audioType ? "3gp" : "mp4", nullptr, nullptr);
    m_pVideo = avformat_new_stream(m_pFormat, nullptr);
    if (!m_pFormat->oformat || !m_pVideo) return false;
    // The track's configuration: both parameter sets in Annex B form, which the muxer turns into its own.
    const std::string config =
        std::string("\0\0\0\1", 4) + sets->sps + std::string("\0\0\0\1", 4) + sets->pps;
    AVCodecParameters* video = m_pVideo->codecpar;
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codec_id = AV_CODEC_ID_H264;
    video->width = static_cast<int>(info->dwWidth);
    video->height = static_cast<int>(info->dwHeight);
    video->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!video->extradata) return false;
    std::copy(config.begin(), config.end(), video->extradata);
    video->extradata_size = static_cast<int>(config.size());
    m_frameNum = static_cast<int>(info->dwFrameNum);
    m_frameDen = static_cast<int>(info->dwFrameDen);
    m_pVideo->time_base = AVRational{m_frameNum, m_frameDen};
    if (m_audioType) {
        m_pAudio = avformat_new_stream(m_pFormat, nullptr);
        if (!m_pAudio) return false;
        AVCodecParameters* audio = m_pAudio->codecpar;
        audio->codec_type = AVMEDIA_TYPE_AUDIO;
        audio->codec_id = AV_CODEC_ID_AMR_NB;
        audio->sample_rate = kAmrRate;
        av_channel_layout_default(&audio->ch_layout, 1);
        audio->frame_size = kAmrFrameSamples;
        m_pAudio->time_base = AVRational{1, kAmrRate};
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    const int rc = avformat_write_header(m_pFormat, &options);
    av_dict_free(&options);
    if (rc < 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no header for \"%s\": %s", m_strPath.c_str(),
                 AvError(rc).c_str());
        return false;
    }
    avio_flush(m_pFormat->pb);
    m_bHeader = true;
    m_bBroken = false;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "\"%s\": h264 %ux%u at %u/%u s per frame%s", m_strPath.c_str(),
             info->dwWidth, info->dwHeight, info->dwFrameNum, info->dwFrameDen, m_pAudio ? ", amr_nb" : "");
    return true;
}

bool Mp4Muxer::WriteVideo(const uint8_t* data, uint32_t size, bool key) {
    if (!m_bHeader) {
        if (!key || !WriteHeader(data, size)) return false;
    } else if (key) {
        // Close the fragment before this key frame and put it on disk.
        if (av_write_frame(m_pFormat, nullptr) < 0) return false;
        avio_flush(m_pFormat->pb);
    }
    return WritePacket(m_pVideo, data, size, m_videoFrames++, 1, key);
}

bool Mp4Muxer::WriteAudio(const uint8_t* data, uint32_t size) {
    if (!m_bHeader || !m_pAudio) {
        ++m_droppedAudio;
        return false;
    }
    bool ok = true;
    host::WalkAmrFrames(data, size, [&](size_t offset, size_t frameSize) {
        if (offset + frameSize > size) return false;  // a frame cut short is not written
        ok = WritePacket(m_pAudio, data + offset, frameSize, m_audioSamples, kAmrFrameSamples, true) && ok;
        m_audioSamples += kAmrFrameSamples;
        return true;
    });
    return ok;
}

bool Mp4Muxer::WritePacket(AVStream* stream, const uint8_t* data, size_t size, int64_t pts, int64_t duration,
                           bool key) {
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return false;
    }
    std::copy(data, data + size, packet->data);
    packet->stream_index = stream->index;
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    // The muxer may have picked a finer time base than the one asked for.
    const AVRational base = stream == m_pVideo ? AVRational{m_frameNum, m_frameDen} : AVRational{1, kAmrRate};
    av_packet_rescale_ts(packet, base, stream->time_base);
    const int rc = av_write_frame(m_pFormat, packet);
    av_packet_free(&packet);
    if (rc < 0) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sample not written: %s", AvError(rc).c_str());
    return rc >= 0;
}

bool Mp4Muxer::Close() {
    CheckThread();
    if (!m_pFormat) return false;
    bool ok = m_bHeader;
    if (m_bHeader) {
        const int rc = av_write_trailer(m_pFormat);
        if (rc < 0) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no trailer: %s", AvError(rc).c_str());
        ok = rc >= 0;
    } else {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "\"%s\" closed without a video key frame", m_strPath.c_str());
    }
    if (m_droppedAudio)
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "%llu audio samples came before the header",
                 static_cast<unsigned long long>(m_droppedAudio));
    Release();
    return ok;
}

void Mp4Muxer::Release() {
    if (!m_pFormat) return;
    avio_closep(&m_pFormat->pb);
    avformat_free_context(m_pFormat);
    m_pFormat = nullptr;
    m_pVideo = m_pAudio = nullptr;
    m_bHeader = m_bBroken = false;
    m_audioType.reset();
    m_videoFrames = m_audioSamples = 0;
    m_droppedAudio = 0;
}

}  // namespace vantro
