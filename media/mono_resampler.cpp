#include "media/mono_resampler.h"

#include "media/ffmpeg_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// libswresample's filter grows with the ratio down (about 6 s to build at 2000 times
// down); no real pair of recordings is further apart than this.
constexpr int64_t kLargestRatioDown = 128;

}  // namespace

MonoResampler::MonoResampler(int32_t fromRate, int32_t toRate) {
  if (static_cast<int64_t>(fromRate) > kLargestRatioDown * toRate) return;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  context_ = OpenResampler(&mono, AV_SAMPLE_FMT_FLT, toRate, AV_SAMPLE_FMT_FLT, fromRate).release();
}

MonoResampler::~MonoResampler() { swr_free(&context_); }

void MonoResampler::Convert(const float* samples, int64_t count, std::vector<float>& out) {
  const int room = swr_get_out_samples(context_, static_cast<int>(count));
  if (room <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(room));
  uint8_t* output = reinterpret_cast<uint8_t*>(out.data() + at);
  const uint8_t* input = reinterpret_cast<const uint8_t*>(samples);
  const int made = swr_convert(context_, &output, room, samples ? &input : nullptr, static_cast<int>(count));
  out.resize(at + static_cast<size_t>(made > 0 ? made : 0));
}
