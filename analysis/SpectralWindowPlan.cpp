/*
 * Computes one decibel value per band for a windowed frame. The caller sets length, order and
 * fftLength, adds the bands, then calls finalise, and prepare for each scratch, before
 * analyseFrame runs. analyseFrame windows each channel, transforms it, sums the channels' power
 * and reads the bands from that sum. The plan itself is only read there, so concurrent workers
 * need nothing but a scratch and an output array of their own.
 */
#include "analysis/SpectralWindowPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lab::mobile_analysis::detail
{

void windowSamples (const float* samples, const float* window, double inverseScale, std::int64_t count,
                    float* out) noexcept
{
    std::int64_t j = 0;
#if defined(__SSE2__)
    // The compiler will not if-convert the non-finite test below (the multiplications might trap),
    // so four samples at a time by hand: the same roundings as the scalar loop, bit for bit.
    const __m128d scale = _mm_set1_pd (inverseScale);
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    // Handles whole groups of four; the zero to three samples left over go to the scalar loop,
    // which continues from the same j.
    for (const std::int64_t whole = count - count % 4; j < whole; j += 4)
    {
        const __m128 x = _mm_loadu_ps (samples + j);
        // Scaling is done in double, two samples at a time, and rounded to float before the window
        // is applied, as in the scalar loop.
        const __m128 low = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (x), scale));
        const __m128 high = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (x, x)), scale));
        const __m128 v = _mm_mul_ps (_mm_movelh_ps (low, high), _mm_loadu_ps (window + j));
        // The comparison is false for infinities and NaN, giving an all-zero mask that turns their
        // product into 0.
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (x, magnitude), largest);
        _mm_storeu_ps (out + j, _mm_and_ps (v, finite));
    }
#endif
    for (; j < count; ++j)
    {
        const float x = samples[j];
        const float v = static_cast<float> (static_cast<double> (x) * inverseScale) * window[j];
        out[j] = std::abs (x) <= std::numeric_limits<float>::max() ? v : 0.0f;
    }
}

void accumulatePower (const float* spectrum, int first, int last, int half, double edgeScale, double interiorScale,
                      double* power) noexcept
{
    auto add = [&] (int k, double scale)
    {
        // The spectrum holds interleaved real and imaginary parts. Squaring in double avoids float
        // overflow.
        const double re = spectrum[2 * k];
        const double im = spectrum[2 * k + 1];
        power[k - first] += (re * re + im * im) * scale;
    };
    // Bins 0 and half apart, so that the loop between them is branch-free.
    int k = first;
    if (k > last)
        return;
    if (k == 0)
        add (k++, edgeScale);
    for (const int interiorEnd = std::min (last, half - 1); k <= interiorEnd; ++k)
        add (k, interiorScale);
    // Reached only when the range extends to the bin at half; a range ending lower is finished by
    // the loop.
    if (k <= last && k == half)
        add (k, edgeScale);
}

void SpectralWindowPlan::addBand (int row, double loHz, double hiHz, double rate)
{
    // The slot is the band's index before insertion, which is also its position in bandValues.
    // fftLength must already be set, since the bin numbers depend on it.
    bands.push_back (makeSpectralBand (row, static_cast<int> (bands.size()), loHz, hiHz, fftLength, rate));
}

void SpectralWindowPlan::finalise (double amplitudeScale, int channels)
{
    neededBins.clear();
    highestBin = 1;
    for (const auto& b : bands)
    {
        neededBins.push_back (b.lowEdgeBin);
        neededBins.push_back (b.lowEdgeNextBin);
        neededBins.push_back (b.highEdgeBin);
        neededBins.push_back (b.highEdgeNextBin);
        // For a band whose edges are in order, this is the highest bin it reads, so power needs no
        // entries beyond it.
        highestBin = std::max (highestBin, b.highEdgeNextBin);
    }
    std::sort (neededBins.begin(), neededBins.end());
    // Neighbouring bands often share edge bins; removing duplicates means one logarithm per bin
    // and frame.
    neededBins.erase (std::unique (neededBins.begin(), neededBins.end()), neededBins.end());
    highestBin = std::min (highestBin, fftLength / 2);

    window = cachedBlackmanHarrisWindow (length);
    const double s = window != nullptr && window->sum > 0.0 ? window->sum : 1.0;
    // A real sine splits its amplitude between a bin and its mirror, hence the factor 2. Bins 0
    // and N / 2 have no mirror, so their power takes a quarter. With scale 1, window sum 1000 and
    // two channels, a is 0.002, interiorScale 2e-6 and edgeScale 5e-7.
    const double a = 2.0 * amplitudeScale / s;
    interiorScale = a * a / std::max (channels, 1);
    edgeScale = interiorScale * 0.25;
}

void SpectralWindowPlan::prepare (SpectralFftWorkerScratch& scratch) const
{
    const auto bins = static_cast<size_t> (highestBin + 1);
    // Buffers only grow, so one scratch can be prepared for several windows in turn. The transform
    // works in place and needs 2N floats.
    if (scratch.fftBuffer.size() < static_cast<size_t> (2 * fftLength))
        scratch.fftBuffer.resize (static_cast<size_t> (2 * fftLength));
    if (scratch.power.size() < bins)
        scratch.power.resize (bins);
    if (scratch.binDb.size() < bins)
        scratch.binDb.resize (bins, -120.0);
}

void SpectralWindowPlan::analyseFrame (const SpectralSampleSource& source, std::int64_t firstSample,
                                       double inverseScale, const juce::dsp::FFT& fft,
                                       SpectralFftWorkerScratch& scratch, double* bandValues) const
{
    const int half = fftLength / 2;
    const int top = std::min (half, highestBin);
    double* power = scratch.power.data();
    // accumulatePower adds to what is there, so the previous frame's power must be cleared first.
    std::fill (power, power + top + 1, 0.0);

    float* buffer = scratch.fftBuffer.data();
    const float* w = window->values.data();

    // The part of the frame that lies inside the held samples.
    const std::int64_t from = std::clamp<std::int64_t> (source.origin - firstSample, 0, length);
    // The lower limit is from, so a frame without overlap copies nothing. With origin 1000, 100
    // held samples, length 8 and firstSample 996, from is 4 and to is 8.
    const std::int64_t to = std::clamp<std::int64_t> (source.origin + source.length - firstSample, from, length);

    for (int c = 0; c < source.channelCount; ++c)
    {
        std::fill (buffer, buffer + from, 0.0f);
        const float* data = source.channels[c];
        windowSamples (data + (firstSample - source.origin + from), w + from, inverseScale, to - from, buffer + from);
        // Clears both the rest of the window and the padding up to N, which still hold the
        // previous transform's output.
        std::fill (buffer + to, buffer + fftLength, 0.0f);

        fft.performRealOnlyForwardTransform (buffer, true);
        accumulatePower (buffer, 0, top, half, edgeScale, interiorScale, power);
    }

    double* binDb = scratch.binDb.data();
    // Only the edge bins are converted; other entries of binDb may be stale and are not read
    // below.
    for (int k : neededBins)
        binDb[k] = 10.0 * std::log10 (std::max (power[k], 1e-12));

    for (size_t i = 0; i < bands.size(); ++i)
    {
        const auto& b = bands[i];
        // Edges are interpolated in decibels: -60 and -40 with a fraction of 0.25 give -55.
        const double lowEdge = binDb[b.lowEdgeBin] * (1.0 - b.lowFraction) + binDb[b.lowEdgeNextBin] * b.lowFraction;
        const double highEdge =
            binDb[b.highEdgeBin] * (1.0 - b.highFraction) + binDb[b.highEdgeNextBin] * b.highFraction;
        double value = std::max (lowEdge, highEdge);

        if (b.firstFullBin <= b.lastFullBin)
        {
            // The maximum is found on power, so the full bins cost a single logarithm however wide
            // the band is. A band without full bins keeps its louder edge.
            const double loudest = *std::max_element (power + b.firstFullBin, power + b.lastFullBin + 1);
            value = std::max (value, 10.0 * std::log10 (std::max (loudest, 1e-12)));
        }

        bandValues[i] = value;
    }
}

} // namespace lab::mobile_analysis::detail
