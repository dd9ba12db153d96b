/*
 * Wraps KISS FFT's real transforms behind plans bound to the caller's double buffers. MakePlan
 * builds the library config and two scalar staging buffers, sized N samples and N / 2 + 1 bins.
 * FftExecute copies the bound input into staging, runs the forward or inverse transform, and
 * copies the result out. It may run any number of times between creating a plan and FftDestroy.
 * Buffers from FftAllocReal and FftAllocBins come from malloc and go back through FftFree.
 */
#include "measure/fft.h"

#include <kiss_fftr.h>

#include <cstdlib>
#include <vector>

// Only the pointer pair for the plan's direction is set; `new FftPlanData()` value-initialises, so
// the other pair stays null.
struct FftPlanData {
  kiss_fftr_cfg config;
  bool inverse;
  int64_t size;
  const double* timeIn;
  double* timeOut;
  const FftBin* binsIn;
  FftBin* binsOut;
  std::vector<kiss_fft_scalar> time;
  std::vector<kiss_fft_cpx> bins;
};

double* FftAllocReal(int64_t count) { return static_cast<double*>(std::malloc(sizeof(double) * count)); }
FftBin* FftAllocBins(int64_t count) { return static_cast<FftBin*>(std::malloc(sizeof(FftBin) * count)); }
void FftFree(void* buffer) { std::free(buffer); }

namespace {

FftPlan MakePlan(int64_t size, bool inverse) {
  FftPlan plan = new FftPlanData();
  // The two null arguments let the library allocate its own config memory; a nonzero second
  // argument selects the inverse.
  plan->config = kiss_fftr_alloc(static_cast<int>(size), inverse ? 1 : 0, nullptr, nullptr);
  plan->inverse = inverse;
  plan->size = size;
  plan->time.resize(static_cast<size_t>(size));
  // A size of 1024 holds 1024 samples and 513 bins.
  plan->bins.resize(static_cast<size_t>(size / 2 + 1));
  return plan;
}

}  // namespace

FftPlan FftPlanForward(int64_t size, const double* time, FftBin* spectrum) {
  FftPlan plan = MakePlan(size, false);
  plan->timeIn = time;
  plan->binsOut = spectrum;
  return plan;
}

FftPlan FftPlanInverse(int64_t size, const FftBin* spectrum, double* time) {
  FftPlan plan = MakePlan(size, true);
  plan->binsIn = spectrum;
  plan->timeOut = time;
  return plan;
}

void FftExecute(FftPlan plan) {
  const size_t bins = plan->bins.size();
  if (!plan->inverse) {
    for (size_t i = 0; i < plan->time.size(); ++i) plan->time[i] = static_cast<kiss_fft_scalar>(plan->timeIn[i]);
    kiss_fftr(plan->config, plan->time.data(), plan->bins.data());
    for (size_t k = 0; k < bins; ++k) {
      plan->binsOut[k][0] = plan->bins[k].r;
      plan->binsOut[k][1] = plan->bins[k].i;
    }
  } else {
    for (size_t k = 0; k < bins; ++k) {
      plan->bins[k].r = static_cast<kiss_fft_scalar>(plan->binsIn[k][0]);
      plan->bins[k].i = static_cast<kiss_fft_scalar>(plan->binsIn[k][1]);
    }
    kiss_fftri(plan->config, plan->bins.data(), plan->time.data());
    // The library leaves the output unscaled, so a round trip comes back N times larger.
    for (size_t i = 0; i < plan->time.size(); ++i) plan->timeOut[i] = plan->time[i];
  }
}

void FftDestroy(FftPlan plan) {
  // A null plan is accepted and ignored.
  if (plan == nullptr) return;
  kiss_fftr_free(plan->config);
  delete plan;
}
