#pragma once
// Real discrete Fourier transforms of one length, forward (N real values to N / 2 + 1
// bins) and inverse (bins to N real values, unscaled: a round trip multiplies by N),
// on buffers bound when the plan is made. KISS FFT does the work, in single
// precision, the same library in the native build and in the page's WebAssembly, so
// both give the same numbers.

#include <cstdint>

using FftBin = double[2];  // real, imaginary

struct FftPlanData;
using FftPlan = FftPlanData*;

double* FftAllocReal(int64_t count);
FftBin* FftAllocBins(int64_t count);
void FftFree(void* buffer);

// size: even. The buffers must outlive the plan.
FftPlan FftPlanForward(int64_t size, const double* time, FftBin* spectrum);
FftPlan FftPlanInverse(int64_t size, const FftBin* spectrum, double* time);
void FftExecute(FftPlan plan);
void FftDestroy(FftPlan plan);
