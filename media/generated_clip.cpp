/*
 * Encodes generated grey pictures and generated sound into a container chosen by the path's
 * extension. The file is written under PendingFile's temporary name and committed at the end.
 * WriteGeneratedClip opens a video encoder and an audio encoder through OpenEncoder, each
 * configured by a lambda before it is opened, then opens the file and writes the header. It then
 * emits pictures and sample blocks in order of start time, each through Encode, which rescales
 * packet timestamps and hands the packets to the interleaving muxer. Both encoders are drained
 * with null frames before the trailer is written and the file is closed.
 */
#include "media/generated_clip.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/ffmpeg_handles.h"
#include "media/pending_file.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

struct Encoder {
  CodecContext codec;
  AVStream* stream = nullptr;
};

bool Fail(const std::string& what, int code, std::string& error) {
  error = what + ": " + AvErrorText(code);
  return false;
}

// The caller's lambda sets the codec's fields before avcodec_open2, which reads them. The stream
// is created in the output now, so the later avformat_write_header sees it.
bool OpenEncoder(AVFormatContext* output, const std::string& name, Encoder& encoder,
                 const std::function<void(AVCodecContext*, const AVCodec*)>& configure, std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) {
    error = "FFmpeg has no encoder '" + name + "'";
    return false;
  }
  encoder.codec.reset(avcodec_alloc_context3(codec));
  encoder.stream = avformat_new_stream(output, nullptr);
  if (!encoder.codec || !encoder.stream) {
    error = "out of memory";
    return false;
  }
  configure(encoder.codec.get(), codec);
  // Containers that want codec headers out of band need this flag set before the encoder opens.
  if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int code = avcodec_open2(encoder.codec.get(), codec, nullptr);
  if (code < 0) return Fail("cannot open the encoder " + name, code, error);
  code = avcodec_parameters_from_context(encoder.stream->codecpar, encoder.codec.get());
  if (code < 0) return Fail("encoder " + name, code, error);
  // Copied after opening, because the encoder may adjust the time base it was given.
  encoder.stream->time_base = encoder.codec->time_base;
  return true;
}

// Sends a frame (or null, to drain) and writes every packet that comes out.
bool Encode(AVFormatContext* output, Encoder& encoder, AVFrame* frame, std::string& error) {
  int code = avcodec_send_frame(encoder.codec.get(), frame);
  if (code < 0) return Fail("encoding", code, error);
  PacketPtr packet(av_packet_alloc());
  while ((code = avcodec_receive_packet(encoder.codec.get(), packet.get())) >= 0) {
    // Packets come out in the codec's time base. The muxer may have chosen a different time base
    // for the stream when it wrote the header.
    av_packet_rescale_ts(packet.get(), encoder.codec->time_base, encoder.stream->time_base);
    packet->stream_index = encoder.stream->index;
    code = av_interleaved_write_frame(output, packet.get());
    if (code < 0) return Fail("writing", code, error);
  }
  // The loop ends when the encoder wants more input (EAGAIN) or has been fully drained (EOF); any
  // other code is a failure.
  return code == AVERROR(EAGAIN) || code == AVERROR_EOF ? true : Fail("encoding", code, error);
}

// Stores samples (full scale 1) in the frame's format, every channel alike.
void StoreSamples(AVFrame* frame, const float* samples, int count, int channels) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  for (int i = 0; i < count; ++i) {
    // Samples are clamped to full scale. For 16-bit, 1.0 becomes 32767 through the min, and -1.0
    // becomes -32768.
    const double value = std::max(-1.0, std::min(1.0, static_cast<double>(samples[i])));
    for (int channel = 0; channel < channels; ++channel) {
      const int plane = planar ? channel : 0;
      const int at = planar ? i : i * channels + channel;
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16:
          reinterpret_cast<int16_t*>(frame->data[plane])[at] =
              static_cast<int16_t>(std::lround(std::min(value * 32768, 32767.0)));
          break;
        case AV_SAMPLE_FMT_S32:
          reinterpret_cast<int32_t*>(frame->data[plane])[at] =
              static_cast<int32_t>(std::llround(std::min(value * 2147483648.0, 2147483647.0)));
          break;
        case AV_SAMPLE_FMT_FLT:
          reinterpret_cast<float*>(frame->data[plane])[at] = static_cast<float>(value);
          break;
        // Any other format, after mapping to its packed form, is written as double.
        default:
          reinterpret_cast<double*>(frame->data[plane])[at] = value;
          break;
      }
    }
  }
}

}  // namespace

bool WriteGeneratedClip(const GeneratedClip& clip, std::string& error) {
  QuietFfmpegLog();
  PendingFile pending;
  const int descriptor = pending.Create(clip.path, error);
  if (descriptor < 0) return false;
  // FFmpeg opens the temporary file itself by name at avio_open, so the descriptor is not needed.
  close(descriptor);

  AVFormatContext* raw = nullptr;
  // The container is guessed from the final path, whose extension the temporary name may not keep.
  int code = avformat_alloc_output_context2(&raw, nullptr, nullptr, clip.path.c_str());
  if (code < 0 || !raw) return Fail(clip.path + ": no container for this name", code, error);
  OutputContext output(raw);
  if (clip.reproducible) output->flags |= AVFMT_FLAG_BITEXACT;

  Encoder video;
  const auto configureVideo = [&](AVCodecContext* context, const AVCodec*) {
    context->width = clip.width;
    context->height = clip.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{clip.videoScale, clip.videoRate};
    context->framerate = AVRational{clip.videoRate, clip.videoScale};
    // A key frame every 12 pictures, and no B-frames, so pictures are not reordered.
    context->gop_size = 12;
    context->max_b_frames = 0;
    // Only encoders that have a "preset" option use it; the return value is ignored for the
    // others.
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    if (clip.reproducible) {
      context->thread_count = 1;
      context->flags |= AV_CODEC_FLAG_BITEXACT;
    }
  };
  if (!OpenEncoder(output.get(), clip.videoEncoder, video, configureVideo, error)) return false;
  // Set after opening, so the container can record the stream's frame rate.
  video.stream->avg_frame_rate = AVRational{clip.videoRate, clip.videoScale};

  Encoder sound;
  const auto configureSound = [&](AVCodecContext* context, const AVCodec* codec) {
    // Uses the first sample format the encoder lists, or S16 when it lists none.
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    context->sample_rate = clip.sampleRate;
    av_channel_layout_default(&context->ch_layout, clip.channels);
    // A time base of one sample, so a block's pts is its first sample's index.
    context->time_base = AVRational{1, clip.sampleRate};
    context->bit_rate = 192000;
    if (clip.reproducible) context->flags |= AV_CODEC_FLAG_BITEXACT;
  };
  if (!OpenEncoder(output.get(), clip.audioEncoder, sound, configureSound, error)) return false;

  // Goes through FileUrl, so a colon in the temporary path is not taken for a protocol.
  code = avio_open(&output->pb, FileUrl(pending.temporaryPath()).c_str(), AVIO_FLAG_WRITE);
  if (code < 0) return Fail(clip.path, code, error);
  code = avformat_write_header(output.get(), nullptr);
  if (code < 0) return Fail(clip.path + ": cannot write the header", code, error);

  FramePtr picture(av_frame_alloc());
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = clip.width;
  picture->height = clip.height;
  FramePtr samples(av_frame_alloc());
  // The encoder's fixed frame size, or 1024 for encoders that take any number of samples. Only the
  // last block may be shorter.
  const int block = sound.codec->frame_size > 0 ? sound.codec->frame_size : 1024;
  samples->format = sound.codec->sample_fmt;
  samples->sample_rate = clip.sampleRate;
  samples->nb_samples = block;
  av_channel_layout_copy(&samples->ch_layout, &sound.codec->ch_layout);
  if (av_frame_get_buffer(picture.get(), 0) < 0 || av_frame_get_buffer(samples.get(), 0) < 0) {
    error = "out of memory";
    return false;
  }
  std::vector<float> generated(static_cast<size_t>(block));

  // Pictures and sound in time order, so the muxer interleaves them closely.
  int64_t frame = 0;
  int64_t sample = 0;
  // Whichever starts first goes next; on a tie, the picture goes first. Cross-multiplied, a
  // picture starts at frame*scale/rate seconds and a block at sample/sampleRate. For example, at
  // 30000/1001 fps and 48000 Hz, with sample = 1024: 1*1001*48000 = 48048000 > 30720000, so sound
  // is written before frame 1. With sample = 2048: 61440000 is greater, so frame 1 comes next.
  while (frame < clip.frameCount || sample < clip.soundLength) {
    const bool pictureNext =
        frame < clip.frameCount &&
        (sample >= clip.soundLength ||
         frame * clip.videoScale * static_cast<int64_t>(clip.sampleRate) <= sample * clip.videoRate);
    if (pictureNext) {
      // The encoder may still hold a reference to the last frame's buffer; this makes the frame
      // writable before it is drawn again.
      if (av_frame_make_writable(picture.get()) < 0) return Fail("picture", AVERROR(ENOMEM), error);
      clip.drawPicture(frame, picture->data[0], picture->linesize[0]);
      // Both 4:2:0 chroma planes are filled with 128, which is no colour. Rounding up covers odd
      // sizes.
      for (int plane = 1; plane < 3; ++plane) {
        for (int row = 0; row < (clip.height + 1) / 2; ++row) {
          std::fill_n(picture->data[plane] + static_cast<ptrdiff_t>(row) * picture->linesize[plane],
                      (clip.width + 1) / 2, uint8_t{128});
        }
      }
      picture->pts = frame++;
      if (!Encode(output.get(), video, picture.get(), error)) return false;
    } else {
      const int count = static_cast<int>(std::min<int64_t>(block, clip.soundLength - sample));
      if (av_frame_make_writable(samples.get()) < 0) return Fail("sound", AVERROR(ENOMEM), error);
      samples->nb_samples = count;
      clip.makeSound(sample, count, generated.data());
      StoreSamples(samples.get(), generated.data(), count, clip.channels);
      samples->pts = sample;
      sample += count;
      if (!Encode(output.get(), sound, samples.get(), error)) return false;
    }
  }
  // Null frames drain both encoders of the frames they still hold, before the trailer is written.
  if (!Encode(output.get(), video, nullptr, error) || !Encode(output.get(), sound, nullptr, error)) return false;
  code = av_write_trailer(output.get());
  if (code < 0) return Fail(clip.path + ": cannot finish the file", code, error);
  // Closing the file before the commit makes sure every byte is flushed before the file is renamed
  // into place.
  code = avio_closep(&output->pb);
  if (code < 0) return Fail(clip.path + ": cannot finish the file", code, error);
  return pending.Commit(error);
}
