#include "media/mono_resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

MonoResampler::MonoResampler(int32_t fromRate, int32_t toRate) {
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&context_, &mono, AV_SAMPLE_FMT_FLT, toRate, &mono, AV_SAMPLE_FMT_FLT,
                          fromRate, 0, nullptr) < 0 ||
      swr_init(context_) < 0) {
    swr_free(&context_);
  }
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
