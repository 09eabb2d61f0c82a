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

// Calls visit(left, right, frames) for the range, from memory in one call or
// in chunks read from the file; right is left for mono. Returns false when
// cancelled; a failed read ends early with what was seen.
template <typename Visit>
bool forEachChunk (const SourceSummary& summary, juce::AudioFormatReader* reader, bool stereo, std::int64_t start,
                   std::int64_t count, const std::function<bool()>& cancel, Visit&& visit)
{
    const int channels = stereo ? 2 : 1;
    if (reader == nullptr)
    {
        const auto& s = summary.decoded->samples;
        visit (s.getReadPointer (0) + start, s.getReadPointer (stereo ? 1 : 0) + start, count);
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
        visit (chunk.getReadPointer (0), chunk.getReadPointer (stereo ? 1 : 0), n);
    }
    return true;
}

// x / span for a span fixed over a whole render. When span is a power of two
// whose reciprocal is a normal number, x * (1 / span) is the same correctly
// rounded quotient, bit for bit, and much cheaper per frame.
struct SpanDivider
{
    explicit SpanDivider (double spanToUse) : span (spanToUse)
    {
        int exponent = 0;
        reciprocal = 1.0 / span;
        exact = std::frexp (span, &exponent) == 0.5 && std::isnormal (reciprocal);
    }
    double operator() (double x) const noexcept { return exact ? x * reciprocal : x / span; }

    double span = 1.0;
    double reciprocal = 1.0;
    bool exact = false;
};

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
    int* cells = tile.cellCounts.data();
    const SpanDivider xDivide (xMax - xMin), yDivide (yMax - yMin);
    double sumL = 0, sumR = 0, sumL2 = 0, sumR2 = 0, sumLR = 0;

    // Each chunk runs on locals (the cell writes could otherwise alias the totals);
    // the totals carry from chunk to chunk in the same order of additions.
    const bool completed = forEachChunk (
        summary, reader.get(), true, tile.start, tile.count, cancel,
        [&] (const float* left, const float* right, std::int64_t frames)
        {
            std::int64_t finite = 0, plotted = 0, nonfinite = 0;
            double sl = sumL, sr = sumR, sl2 = sumL2, sr2 = sumR2, slr = sumLR;
            for (std::int64_t i = 0; i < frames; ++i)
            {
                const float lf = left[i], rf = right[i];
                if (!std::isfinite (lf) || !std::isfinite (rf))
                {
                    ++nonfinite;
                    continue;
                }
                const double l = lf, r = rf;
                ++finite;
                sl += l;
                sr += r;
                sl2 += l * l;
                sr2 += r * r;
                slr += l * r;
                const double m = (l + r) / 2.0;
                const double s = (l - r) / 2.0;
                if (s < xMin || s > xMax || m < yMin || m > yMax)
                    continue;
                // Inside the ranges both offsets are >= 0, so truncation is the floor.
                const int column = s == xMax ? n - 1 : std::clamp (static_cast<int> (xDivide (s - xMin) * n), 0, n - 1);
                const int row = m == yMin ? n - 1 : std::clamp (static_cast<int> (yDivide (yMax - m) * n), 0, n - 1);
                ++cells[static_cast<size_t> (row) * static_cast<size_t> (n) + static_cast<size_t> (column)];
                ++plotted;
            }
            sumL = sl, sumR = sr, sumL2 = sl2, sumR2 = sr2, sumLR = slr;
            tile.finiteFrames += finite;
            tile.plottedFrames += plotted;
            tile.nonfiniteFrames += nonfinite;
        });
    if (!completed)
        return {};
    // Counts only grow, so the largest final count is the largest ever reached.
    tile.maxCellCount = *std::max_element (tile.cellCounts.begin(), tile.cellCounts.end());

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
        // Frame k falls into bin k * B / count; the bin advances where that quotient
        // steps, found without a division per frame.
        std::int64_t k = 0;
        size_t bin = 0;
        auto firstFrameOf = [&] (std::int64_t b) { return (b * tile.count + B - 1) / B; };
        std::int64_t nextBinStart = firstFrameOf (1);

        // The current bin's figures live in locals, written back when the bin
        // changes and at the end of each chunk; the additions keep their order.
        const bool completed = forEachChunk (summary, reader.get(), stereo, tile.start, tile.count, cancel,
                                             [&] (const float* left, const float* right, std::int64_t frames)
                                             {
                                                 double m2 = 0, s2 = 0, totalM2 = sumM2, totalS2 = sumS2;
                                                 float mPeak = 0, sPeak = 0;
                                                 std::int64_t inBin = 0, finiteHere = 0;
                                                 auto load = [&]
                                                 {
                                                     m2 = binM2[bin], s2 = binS2[bin], inBin = binCount[bin];
                                                     mPeak = tile.midPeak[bin], sPeak = tile.sidePeak[bin];
                                                 };
                                                 auto store = [&]
                                                 {
                                                     binM2[bin] = m2, binS2[bin] = s2, binCount[bin] = inBin;
                                                     tile.midPeak[bin] = mPeak, tile.sidePeak[bin] = sPeak;
                                                 };
                                                 load();
                                                 for (std::int64_t i = 0; i < frames; ++i)
                                                 {
                                                     if (k >= nextBinStart && bin + 1 < bins)
                                                     {
                                                         store();
                                                         while (k >= nextBinStart && bin + 1 < bins)
                                                             nextBinStart =
                                                                 firstFrameOf (static_cast<std::int64_t> (++bin) + 1);
                                                         load();
                                                     }
                                                     ++k;
                                                     const float lf = left[i], rf = right[i];
                                                     if (!std::isfinite (lf) || !std::isfinite (rf))
                                                         continue;
                                                     const double l = lf, r = rf;
                                                     const double m = stereo ? (l + r) / 2.0 : l;
                                                     const double s = stereo ? (l - r) / 2.0 : 0.0;
                                                     m2 += m * m;
                                                     s2 += s * s;
                                                     mPeak = std::max (mPeak, static_cast<float> (std::abs (m)));
                                                     sPeak = std::max (sPeak, static_cast<float> (std::abs (s)));
                                                     ++inBin;
                                                     totalM2 += m * m;
                                                     totalS2 += s * s;
                                                     ++finiteHere;
                                                 }
                                                 store();
                                                 sumM2 = totalM2, sumS2 = totalS2;
                                                 finite += finiteHere;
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
