#include "analysis/StereoTiles.h"

#include <algorithm>
#include <cmath>

namespace lab::evidence
{

namespace
{
constexpr int chunkFrames = 32768;

void clampRange (const SourceSummary& summary, std::int64_t start, std::int64_t count, std::int64_t& outStart,
                 std::int64_t& outCount)
{
    const std::int64_t F = summary.frames;
    outStart = F < 2 ? 0 : std::clamp<std::int64_t> (start, 0, F - 1);
    outCount = std::max<std::int64_t> (1, std::min (count, F - outStart));
}

bool decodedHolds (const SourceSummary& summary, int channels)
{
    const auto* d = summary.decoded.get();
    return d != nullptr && d->channels >= channels && d->samples.getNumChannels() >= channels &&
           d->frames >= summary.frames && d->samples.getNumSamples() >= summary.frames;
}

// Calls visit(l, r) for every frame of the range, from memory or in chunks.
// Returns false when cancelled; a failed read ends early with what was seen.
template <typename Visit>
bool forEachFrame (const SourceSummary& summary, juce::AudioFormatReader* reader, bool stereo, std::int64_t start,
                   std::int64_t count, const std::function<bool()>& cancel, Visit&& visit)
{
    const int channels = stereo ? 2 : 1;
    if (reader == nullptr)
    {
        const auto& s = summary.decoded->samples;
        const float* l = s.getReadPointer (0);
        const float* r = s.getReadPointer (stereo ? 1 : 0);
        for (std::int64_t i = start; i < start + count; ++i)
            visit (l[i], stereo ? r[i] : l[i]);
        return true;
    }

    juce::AudioBuffer<float> chunk (channels, chunkFrames);
    for (std::int64_t done = 0; done < count; done += chunkFrames)
    {
        if (cancel && cancel())
            return false;
        const int n = static_cast<int> (std::min<std::int64_t> (chunkFrames, count - done));
        if (!reader->read (&chunk, 0, n, start + done, true, stereo))
            return true;
        const float* l = chunk.getReadPointer (0);
        const float* r = chunk.getReadPointer (stereo ? 1 : 0);
        for (int i = 0; i < n; ++i)
            visit (l[i], stereo ? r[i] : l[i]);
    }
    return true;
}

std::uint8_t roundByte (double v)
{
    return static_cast<std::uint8_t> (std::clamp<long> (std::lround (v), 0, 255));
}
} // namespace

StereoTile renderStereoWindow (juce::AudioFormatManager& formats, const juce::File& file, const SourceSummary& summary,
                               double xMin, double xMax, double yMin, double yMax, std::int64_t start,
                               std::int64_t count, int size, const std::function<bool()>& cancel)
{
    if (!summary.valid || !file.existsAsFile())
        return {};

    StereoTile tile;
    tile.valid = true;
    tile.stereo = summary.stereo;
    tile.side = std::clamp (size, 64, 512);
    // An infinite end would make the cell index NaN: such a range is as unusable as an empty one.
    if (!(xMax > xMin) || !std::isfinite (xMax - xMin))
        xMin = -1.0, xMax = 1.0;
    if (!(yMax > yMin) || !std::isfinite (yMax - yMin))
        yMin = -1.0, yMax = 1.0;
    tile.xMin = xMin;
    tile.xMax = xMax;
    tile.yMin = yMin;
    tile.yMax = yMax;
    clampRange (summary, start, count, tile.start, tile.count);
    tile.fileCorrelation = summary.correlation;
    tile.fileCorrelationValid = summary.correlationValid;

    if (!summary.stereo)
        return tile;

    std::unique_ptr<juce::AudioFormatReader> reader;
    if (!decodedHolds (summary, 2))
    {
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
    }

    const int n = tile.side;
    tile.cellCounts.assign (static_cast<size_t> (n) * static_cast<size_t> (n), 0);
    double sumL = 0, sumR = 0, sumL2 = 0, sumR2 = 0, sumLR = 0;

    const bool completed = forEachFrame (
        summary, reader.get(), true, tile.start, tile.count, cancel,
        [&] (float lf, float rf)
        {
            if (!std::isfinite (lf) || !std::isfinite (rf))
            {
                ++tile.nonfiniteFrames;
                return;
            }
            const double l = lf, r = rf;
            ++tile.finiteFrames;
            sumL += l;
            sumR += r;
            sumL2 += l * l;
            sumR2 += r * r;
            sumLR += l * r;
            const double m = (l + r) / 2.0;
            const double s = (l - r) / 2.0;
            if (s < xMin || s > xMax || m < yMin || m > yMax)
                return;
            const int column =
                s == xMax ? n - 1
                          : std::clamp (static_cast<int> (std::floor ((s - xMin) / (xMax - xMin) * n)), 0, n - 1);
            const int row = m == yMin
                                ? n - 1
                                : std::clamp (static_cast<int> (std::floor ((yMax - m) / (yMax - yMin) * n)), 0, n - 1);
            auto& cell =
                tile.cellCounts[static_cast<size_t> (row) * static_cast<size_t> (n) + static_cast<size_t> (column)];
            ++cell;
            tile.maxCellCount = std::max (tile.maxCellCount, cell);
            ++tile.plottedFrames;
        });
    if (!completed)
        return {};

    if (tile.finiteFrames > 0)
    {
        const auto f = static_cast<double> (tile.finiteFrames);
        const double meanL = sumL / f, meanR = sumR / f;
        const double d =
            std::sqrt (std::max (sumL2 / f - meanL * meanL, 0.0) * std::max (sumR2 / f - meanR * meanR, 0.0));
        if (d > 1e-15)
        {
            tile.correlation = std::clamp ((sumLR / f - meanL * meanR) / d, -1.0, 1.0);
            tile.correlationValid = true;
        }
    }

    const double norm = tile.maxCellCount > 0 ? std::log1p (static_cast<double> (tile.maxCellCount)) : 1.0;
    tile.rgb.resize (tile.cellCounts.size() * 3);
    for (size_t i = 0; i < tile.cellCounts.size(); ++i)
    {
        const int c = tile.cellCounts[i];
        std::uint8_t* px = tile.rgb.data() + 3 * i;
        if (c <= 0)
        {
            px[0] = 9, px[1] = 13, px[2] = 22;
            continue;
        }
        const double v = std::clamp (std::log1p (static_cast<double> (c)) / norm, 0.0, 1.0);
        px[0] = roundByte (235.0 * v * v + 14.0);
        px[1] = roundByte (140.0 * v + 115.0);
        px[2] = roundByte (75.0 * v + 180.0);
    }
    return tile;
}

MidSideTile renderMidSideWindow (juce::AudioFormatManager& formats, const juce::File& file,
                                 const SourceSummary& summary, std::int64_t start, std::int64_t count, int width,
                                 const std::function<bool()>& cancel)
{
    if (!summary.valid)
        return {};

    const bool stereo = summary.stereo;
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (!decodedHolds (summary, stereo ? 2 : 1))
    {
        if (!file.existsAsFile())
            return {};
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
    }

    MidSideTile tile;
    tile.valid = true;
    tile.stereo = stereo;
    tile.sampleRate = summary.sampleRate;
    clampRange (summary, start, count, tile.start, tile.count);
    const int B = std::clamp (width, 64, 2048);

    double sumM2 = 0.0, sumS2 = 0.0;
    std::int64_t finite = 0;

    if (tile.count > B)
    {
        const auto bins = static_cast<size_t> (B);
        tile.positions.resize (bins);
        tile.midLevel.assign (bins, 0.0f);
        tile.sideLevel.assign (bins, 0.0f);
        tile.midPeak.assign (bins, 0.0f);
        tile.sidePeak.assign (bins, 0.0f);
        tile.hasData.assign (bins, 0);
        std::vector<double> binM2 (bins, 0.0), binS2 (bins, 0.0);
        std::vector<std::int64_t> binCount (bins, 0);
        std::int64_t k = 0;

        const bool completed =
            forEachFrame (summary, reader.get(), stereo, tile.start, tile.count, cancel,
                          [&] (float lf, float rf)
                          {
                              const auto bin =
                                  static_cast<size_t> (std::clamp<std::int64_t> (k * B / tile.count, 0, B - 1));
                              ++k;
                              if (!std::isfinite (lf) || !std::isfinite (rf))
                                  return;
                              const double l = lf, r = rf;
                              const double m = stereo ? (l + r) / 2.0 : l;
                              const double s = stereo ? (l - r) / 2.0 : 0.0;
                              binM2[bin] += m * m;
                              binS2[bin] += s * s;
                              tile.midPeak[bin] = std::max (tile.midPeak[bin], static_cast<float> (std::abs (m)));
                              tile.sidePeak[bin] = std::max (tile.sidePeak[bin], static_cast<float> (std::abs (s)));
                              ++binCount[bin];
                              sumM2 += m * m;
                              sumS2 += s * s;
                              ++finite;
                          });
        if (!completed)
            return {};

        for (size_t i = 0; i < bins; ++i)
        {
            tile.positions[i] = (static_cast<double> (i) + 0.5) * static_cast<double> (tile.count) / B +
                                static_cast<double> (tile.start);
            if (binCount[i] > 0)
            {
                tile.midLevel[i] = static_cast<float> (std::sqrt (binM2[i] / static_cast<double> (binCount[i])));
                tile.sideLevel[i] = static_cast<float> (std::sqrt (binS2[i] / static_cast<double> (binCount[i])));
                tile.hasData[i] = 1;
            }
        }
    }
    else
    {
        tile.exact = true;
        const auto n = static_cast<size_t> (tile.count);
        tile.positions.resize (n);
        for (auto* v :
             {&tile.midLevel, &tile.sideLevel, &tile.midPeak, &tile.sidePeak, &tile.midSigned, &tile.sideSigned})
            v->assign (n, 0.0f);
        tile.hasData.assign (n, 0);
        for (size_t k = 0; k < n; ++k)
            tile.positions[k] = static_cast<double> (tile.start) + static_cast<double> (k);

        // One read for a short range; a failed read leaves every entry without data.
        juce::AudioBuffer<float> range (stereo ? 2 : 1, static_cast<int> (n));
        bool haveRange = true;
        if (reader != nullptr)
            haveRange = reader->read (&range, 0, static_cast<int> (n), tile.start, true, stereo);
        else
            for (int c = 0; c < range.getNumChannels(); ++c)
                range.copyFrom (c, 0, summary.decoded->samples, c, static_cast<int> (tile.start), static_cast<int> (n));

        if (haveRange)
            for (size_t k = 0; k < n; ++k)
            {
                const float lf = range.getSample (0, static_cast<int> (k));
                const float rf = stereo ? range.getSample (1, static_cast<int> (k)) : lf;
                if (!std::isfinite (lf) || !std::isfinite (rf))
                    continue;
                const double l = lf, r = rf;
                const double m = stereo ? (l + r) / 2.0 : l;
                const double s = stereo ? (l - r) / 2.0 : 0.0;
                tile.midSigned[k] = static_cast<float> (m);
                tile.sideSigned[k] = static_cast<float> (s);
                tile.midLevel[k] = tile.midPeak[k] = static_cast<float> (std::abs (m));
                tile.sideLevel[k] = tile.sidePeak[k] = static_cast<float> (std::abs (s));
                tile.hasData[k] = 1;
                sumM2 += m * m;
                sumS2 += s * s;
                ++finite;
            }
    }

    tile.levelScale = 0.05;
    for (size_t i = 0; i < tile.hasData.size(); ++i)
        if (tile.hasData[i])
            tile.levelScale = std::max ({tile.levelScale, static_cast<double> (tile.midLevel[i]),
                                         static_cast<double> (tile.sideLevel[i]), static_cast<double> (tile.midPeak[i]),
                                         static_cast<double> (tile.sidePeak[i])});

    if (finite > 0)
    {
        const double rmsM = std::sqrt (sumM2 / static_cast<double> (finite));
        const double rmsS = std::sqrt (sumS2 / static_cast<double> (finite));
        if (rmsM > 1e-12)
        {
            tile.midDb = 20.0 * std::log10 (rmsM);
            tile.midDbValid = true;
        }
        if (rmsS > 1e-12)
        {
            tile.sideDb = 20.0 * std::log10 (rmsS);
            tile.sideDbValid = true;
        }
    }
    return tile;
}

} // namespace lab::evidence
