#include "analysis/StereoTiles.h"

#include "analysis/AnalysisNumbers.h"
#include "analysis/ChunkReadAhead.h"
#include "analysis/WorkerTeam.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Calls visit(left, right, frames) for the range, from memory in one call or
// in chunks read from the file; right is left for mono. Returns false when
// cancelled; a failed read ends early with what was seen. (Ranges of more than
// one chunk of a file go through streamChunks below.)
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

// The readers of a streamed range: the one open and, when it opens, a second
// one of the same file (kept in second) that decodes every other chunk.
std::vector<juce::AudioFormatReader*> streamReaders (juce::AudioFormatReader& reader,
                                                     std::unique_ptr<juce::AudioFormatReader>& second,
                                                     juce::AudioFormatManager& formats, const juce::File& file)
{
    second = detail::ChunkReadAhead::openReader (formats, file);
    if (second == nullptr)
        return {&reader};
    return {&reader, second.get()};
}

using ChunkVisit = std::function<void (std::int64_t chunk, const float* left, const float* right, std::int64_t frames)>;

// The file path of a range longer than one chunk: the calling thread polls
// cancel before each chunk and runs visit on it; each helper visit sees every
// chunk too, in order, on a thread of its own. The chunks are read ahead on
// one thread per reader. Returns false when cancelled; a failed read ends every visit
// at the same chunk.
bool streamChunks (const std::vector<juce::AudioFormatReader*>& readers, bool stereo, std::int64_t start,
                   std::int64_t count, const std::function<bool()>& cancel, const ChunkVisit& visit,
                   const std::vector<ChunkVisit>& helpers)
{
    detail::ChunkReadAhead ahead (readers, stereo, start, count, chunkFrames, 1 + static_cast<int> (helpers.size()));
    std::vector<std::thread> threads;
    struct Joiner
    {
        detail::ChunkReadAhead& ahead;
        std::vector<std::thread>& threads;
        bool stop = true;
        ~Joiner()
        {
            if (stop)
                ahead.stop();
            for (auto& t : threads)
                t.join();
        }
    } joiner{ahead, threads};

    for (size_t h = 0; h < helpers.size(); ++h)
        threads.emplace_back (
            [&, h]
            {
                int n = 0;
                for (std::int64_t index = 0;; ++index)
                {
                    const auto* c = ahead.next (n, static_cast<int> (h) + 1);
                    if (c == nullptr)
                        return;
                    helpers[h](index, c->getReadPointer (0), c->getReadPointer (stereo ? 1 : 0), n);
                }
            });

    std::int64_t index = 0;
    for (std::int64_t done = 0; done < count; done += chunkFrames, ++index)
    {
        if (cancel && cancel())
            return false;
        int n = 0;
        const auto* c = ahead.next (n);
        if (c == nullptr)
            break;
        visit (index, c->getReadPointer (0), c->getReadPointer (stereo ? 1 : 0), n);
    }
    // The helpers finish the chunks they have left.
    joiner.stop = false;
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

// The grid of a stereo render and the figures carried from block to block.
struct StereoGrid
{
    int n = 64;
    double xMin = -1, xMax = 1, yMin = -1, yMax = 1;
    SpanDivider x{2.0}, y{2.0};
};

struct StereoSums
{
    double l = 0, r = 0, l2 = 0, r2 = 0, lr = 0;
    std::int64_t finite = 0;
};

constexpr int blockFrames = 1024;

// A frame with a non-finite side reads as two zeros; true when both sides are finite. Branch-free,
// so that the loops around it stay straight.
inline bool readFrame (float lf, float rf, double& l, double& r) noexcept
{
    const bool ok = (static_cast<int> (std::isfinite (lf)) & static_cast<int> (std::isfinite (rf))) != 0;
    l = ok ? static_cast<double> (lf) : 0.0;
    r = ok ? static_cast<double> (rf) : 0.0;
    return ok;
}

// The range sums in frame order. A non-finite frame adds zeros, which leaves
// every sum as it was: the sums start at +0 and never become -0.
void addStereoSums (const float* left, const float* right, std::int64_t frames, StereoSums& sums)
{
    double sl = sums.l, sr = sums.r, sl2 = sums.l2, sr2 = sums.r2, slr = sums.lr;
    std::int64_t finite = 0;
    for (std::int64_t i = 0; i < frames; ++i)
    {
        double l, r;
        const bool ok = readFrame (left[i], right[i], l, r);
        sl += l;
        sr += r;
        sl2 += l * l;
        sr2 += r * r;
        slr += l * r;
        finite += ok ? 1 : 0;
    }
    sums.l = sl, sums.r = sr, sums.l2 = sl2, sums.r2 = sr2, sums.lr = slr;
    sums.finite += finite;
}

// Fills index[i] with the cell of frame i of a block (the spare cell n * n for
// frames outside the grid or not finite) and returns how many are inside.
template <bool reciprocalX, bool reciprocalY>
int cellIndices (const float* left, const float* right, int count, const StereoGrid& g, int* index)
{
    const int n = g.n, spare = n * n;
    const double xMin = g.xMin, xMax = g.xMax, yMin = g.yMin, yMax = g.yMax;
    const double xSpan = g.x.span, ySpan = g.y.span, xReciprocal = g.x.reciprocal, yReciprocal = g.y.reciprocal;
    int plotted = 0;
    int i = 0;
#if defined(__SSE2__)
    // Two frames at a time, each step the same IEEE double operation as below: / 2.0 is
    // * 0.5 exactly, max and min pick the same operand as std::max (xMin, s) and
    // std::min (xMax, v) (NaN included), clamping before the truncation equals clamping
    // after it for offsets >= 0, and the cell index of small integers is exact in double.
    {
        const __m128d halfV = _mm_set1_pd (0.5), nV = _mm_set1_pd (n), lastV = _mm_set1_pd (n - 1);
        const __m128d spareV = _mm_set1_pd (spare);
        const __m128d xMinV = _mm_set1_pd (xMin), xMaxV = _mm_set1_pd (xMax);
        const __m128d yMinV = _mm_set1_pd (yMin), yMaxV = _mm_set1_pd (yMax);
        const __m128d xSpanV = _mm_set1_pd (xSpan), ySpanV = _mm_set1_pd (ySpan);
        const __m128d xReciprocalV = _mm_set1_pd (xReciprocal), yReciprocalV = _mm_set1_pd (yReciprocal);
        for (; i + 2 <= count; i += 2)
        {
            const __m128d l =
                _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (left + i))));
            const __m128d r =
                _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (right + i))));
            const __m128d m = _mm_mul_pd (_mm_add_pd (l, r), halfV);
            const __m128d sd = _mm_mul_pd (_mm_sub_pd (l, r), halfV);
            const __m128d inside = _mm_and_pd (_mm_and_pd (_mm_cmpge_pd (sd, xMinV), _mm_cmple_pd (sd, xMaxV)),
                                               _mm_and_pd (_mm_cmpge_pd (m, yMinV), _mm_cmple_pd (m, yMaxV)));
            const __m128d sx = _mm_min_pd (_mm_max_pd (sd, xMinV), xMaxV);
            const __m128d my = _mm_min_pd (_mm_max_pd (m, yMinV), yMaxV);
            const __m128d ox = _mm_sub_pd (sx, xMinV), oy = _mm_sub_pd (yMaxV, my);
            const __m128d qx = reciprocalX ? _mm_mul_pd (ox, xReciprocalV) : _mm_div_pd (ox, xSpanV);
            const __m128d qy = reciprocalY ? _mm_mul_pd (oy, yReciprocalV) : _mm_div_pd (oy, ySpanV);
            const __m128d column = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (_mm_min_pd (_mm_mul_pd (qx, nV), lastV)));
            const __m128d row = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (_mm_min_pd (_mm_mul_pd (qy, nV), lastV)));
            const __m128d cell = _mm_add_pd (_mm_mul_pd (row, nV), column);
            const __m128d chosen = _mm_or_pd (_mm_and_pd (inside, cell), _mm_andnot_pd (inside, spareV));
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (index + i), _mm_cvttpd_epi32 (chosen));
            const int mask = _mm_movemask_pd (inside);
            plotted += (mask & 1) + (mask >> 1);
        }
    }
#endif
    for (; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        const double m = (l + r) / 2.0;
        const double s = (l - r) / 2.0;
        // NaN fails every comparison and the axis ends are finite, so only finite frames can be inside.
        const bool inside = (s >= xMin) & (s <= xMax) & (m >= yMin) & (m <= yMax);
        // Inside the ranges this leaves s and m as they are; other frames (NaN included)
        // get a value within the ranges, whose cell is then not used.
        const double sx = std::min (xMax, std::max (xMin, s)), my = std::min (yMax, std::max (yMin, m));
        // Both offsets are >= 0, so truncation is the floor. At s == xMax (m == yMin) the
        // offset is the span itself, the quotient exactly 1 and the cell n, which the clamp
        // turns into the last one.
        const double qx = reciprocalX ? (sx - xMin) * xReciprocal : (sx - xMin) / xSpan;
        const double qy = reciprocalY ? (yMax - my) * yReciprocal : (yMax - my) / ySpan;
        const int column = std::min (static_cast<int> (qx * n), n - 1);
        const int row = std::min (static_cast<int> (qy * n), n - 1);
        index[i] = inside ? row * n + column : spare;
        plotted += inside ? 1 : 0;
    }
    return plotted;
}

// The cell of each frame, a block at a time: first the cell indices, then the
// counts. Counts do not depend on the order of frames, so ranges may be counted apart.
void addStereoCells (const float* left, const float* right, std::int64_t frames, const StereoGrid& g, int* cells,
                     std::int64_t& plottedFrames)
{
    int index[blockFrames];
    std::int64_t plotted = 0;
    for (std::int64_t done = 0; done < frames; done += blockFrames)
    {
        const int count = static_cast<int> (std::min<std::int64_t> (blockFrames, frames - done));
        plotted += g.x.exact ? (g.y.exact ? cellIndices<true, true> (left + done, right + done, count, g, index)
                                          : cellIndices<true, false> (left + done, right + done, count, g, index))
                             : (g.y.exact ? cellIndices<false, true> (left + done, right + done, count, g, index)
                                          : cellIndices<false, false> (left + done, right + done, count, g, index));
        for (int i = 0; i < count; ++i)
            ++cells[index[i]];
    }
    plottedFrames += plotted;
}

// Below this many frames a render stays on the calling thread.
constexpr std::int64_t teamMinimumFrames = 1 << 18;

// The current mid/side bin's figures.
struct MidSideBin
{
    double m2 = 0, s2 = 0;
    float mPeak = 0, sPeak = 0;
    std::int64_t frames = 0;
};

// Frames of one bin, in order, into the bin's figures (withBin) and the range
// totals (withTotals). A non-finite frame adds zeros (no change: the sums start
// at +0 and only grow, the peaks are >= 0). The peaks are kept in double and
// rounded once: rounding to float keeps order, so the result is the same.
template <bool stereo, bool withBin, bool withTotals>
void addMidSideFrames (const float* left, const float* right, std::int64_t frames, MidSideBin& bin, double& totalM2,
                       double& totalS2, std::int64_t& finite)
{
    // Only what this call adds to is read: another thread may be adding to the rest.
    double m2 = withBin ? bin.m2 : 0.0, s2 = withBin ? bin.s2 : 0.0;
    double tm2 = withTotals ? totalM2 : 0.0, ts2 = withTotals ? totalS2 : 0.0;
    double mTop = 0, sTop = 0;
    std::int64_t counted = 0;
    for (std::int64_t i = 0; i < frames; ++i)
    {
        double l, r;
        const bool ok = readFrame (left[i], right[i], l, r);
        const double m = stereo ? (l + r) / 2.0 : l;
        const double s = stereo ? (l - r) / 2.0 : 0.0;
        if (withBin)
        {
            m2 += m * m;
            s2 += s * s;
            mTop = std::max (mTop, std::abs (m));
            sTop = std::max (sTop, std::abs (s));
        }
        if (withTotals)
        {
            tm2 += m * m;
            ts2 += s * s;
        }
        counted += ok ? 1 : 0;
    }
    if (withBin)
    {
        bin.m2 = m2, bin.s2 = s2, bin.frames += counted;
        bin.mPeak = std::max (bin.mPeak, static_cast<float> (mTop));
        bin.sPeak = std::max (bin.sPeak, static_cast<float> (sTop));
    }
    if (withTotals)
    {
        totalM2 = tm2, totalS2 = ts2;
        finite += counted;
    }
}

using MidSideAdder = void (*) (const float*, const float*, std::int64_t, MidSideBin&, double&, double&, std::int64_t&);

template <bool withBin, bool withTotals> MidSideAdder midSideAdder (bool stereo)
{
    return stereo ? addMidSideFrames<true, withBin, withTotals> : addMidSideFrames<false, withBin, withTotals>;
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
        reader = detail::ChunkReadAhead::openReader (formats, file);
        if (reader == nullptr)
            return {};
    }

    const int n = tile.side;
    // One spare cell past the grid collects the frames that are not plotted.
    tile.cellCounts.assign (static_cast<size_t> (n) * static_cast<size_t> (n) + 1, 0);
    StereoGrid grid;
    grid.n = n;
    grid.xMin = xMin, grid.xMax = xMax, grid.yMin = yMin, grid.yMax = yMax;
    grid.x = SpanDivider (xMax - xMin);
    grid.y = SpanDivider (yMax - yMin);
    const auto addCells = addStereoCells;
    StereoSums sums;
    std::int64_t seen = 0;

    // The sums run in frame order on one thread while the others count cells of
    // their share of the same frames into grids of their own, merged at the end.
    const bool streamed = reader != nullptr && tile.count > chunkFrames;
    mobile_analysis::detail::WorkerTeam team (4, !streamed && tile.count >= teamMinimumFrames);
    const int slots = streamed ? 3 : team.getSize();
    std::vector<std::vector<int>> slotCells (static_cast<size_t> (slots));
    std::vector<std::int64_t> slotPlotted (static_cast<size_t> (slots), 0);
    for (int slot = 1; slot < slots; ++slot)
        slotCells[static_cast<size_t> (slot)].assign (tile.cellCounts.size(), 0);
    auto cellsOf = [&] (int slot)
    { return slot == 0 ? tile.cellCounts.data() : slotCells[static_cast<size_t> (slot)].data(); };

    bool completed = true;
    if (streamed)
    {
        // Chunk i's cells are counted by lane i % slots: the calling thread and two helpers.
        auto lane = [&] (int slot)
        {
            return [&, slot] (std::int64_t chunk, const float* left, const float* right, std::int64_t frames)
            {
                if (chunk % slots == slot)
                    addCells (left, right, frames, grid, cellsOf (slot), slotPlotted[static_cast<size_t> (slot)]);
            };
        };
        const std::vector<ChunkVisit> helpers{
            [&] (std::int64_t, const float* left, const float* right, std::int64_t frames)
            {
                addStereoSums (left, right, frames, sums);
                seen += frames;
            },
            lane (1), lane (2)};
        std::unique_ptr<juce::AudioFormatReader> second;
        completed = streamChunks (streamReaders (*reader, second, formats, file), true, tile.start, tile.count, cancel,
                                  lane (0), helpers);
    }
    else
        completed =
            forEachChunk (summary, reader.get(), true, tile.start, tile.count, cancel,
                          [&] (const float* left, const float* right, std::int64_t frames)
                          {
                              seen += frames;
                              if (slots == 1)
                              {
                                  addStereoSums (left, right, frames, sums);
                                  addCells (left, right, frames, grid, tile.cellCounts.data(), slotPlotted[0]);
                                  return;
                              }
                              const int parts = slots - 1;
                              team.parallelFor (1 + parts,
                                                [&] (int task, int slot)
                                                {
                                                    if (task == 0)
                                                    {
                                                        addStereoSums (left, right, frames, sums);
                                                        return;
                                                    }
                                                    const auto from = frames * (task - 1) / parts,
                                                               to = frames * task / parts;
                                                    addCells (left + from, right + from, to - from, grid,
                                                              cellsOf (slot), slotPlotted[static_cast<size_t> (slot)]);
                                                });
                          });
    if (!completed)
        return {};
    for (int slot = 1; slot < slots; ++slot)
    {
        const auto& other = slotCells[static_cast<size_t> (slot)];
        for (size_t i = 0; i < other.size(); ++i)
            tile.cellCounts[i] += other[i];
    }
    for (const auto p : slotPlotted)
        tile.plottedFrames += p;
    tile.cellCounts.pop_back();
    tile.finiteFrames = sums.finite;
    tile.nonfiniteFrames = seen - sums.finite;
    const double sumL = sums.l, sumR = sums.r, sumL2 = sums.l2, sumR2 = sums.r2, sumLR = sums.lr;
    // Counts only grow, so the largest final count is the largest ever reached.
    tile.maxCellCount = *std::max_element (tile.cellCounts.begin(), tile.cellCounts.end());

    if (tile.finiteFrames > 0)
    {
        const auto f = static_cast<double> (tile.finiteFrames);
        if (const auto correlation = mobile_analysis::correlationFromSums ({f, sumL, sumR, sumL2, sumR2, sumLR}))
        {
            tile.correlation = *correlation;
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
        reader = detail::ChunkReadAhead::openReader (formats, file);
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

        // The current bin's figures live in a local record, written back when the
        // bin changes and at the end of each chunk; the additions keep their order.
        // A range read from the file in several chunks has its totals summed on a
        // helper thread; the bins stay on this one.
        const bool streamed = reader != nullptr && tile.count > chunkFrames;
        const auto addFrames = streamed ? midSideAdder<true, false> (stereo) : midSideAdder<true, true> (stereo);
        auto walkBins = [&] (const float* left, const float* right, std::int64_t frames)
        {
            MidSideBin current;
            auto load = [&]
            {
                current.m2 = binM2[bin], current.s2 = binS2[bin], current.frames = binCount[bin];
                current.mPeak = tile.midPeak[bin], current.sPeak = tile.sidePeak[bin];
            };
            auto store = [&]
            {
                binM2[bin] = current.m2, binS2[bin] = current.s2, binCount[bin] = current.frames;
                tile.midPeak[bin] = current.mPeak, tile.sidePeak[bin] = current.sPeak;
            };
            load();
            for (std::int64_t i = 0; i < frames;)
            {
                if (k >= nextBinStart && bin + 1 < bins)
                {
                    store();
                    while (k >= nextBinStart && bin + 1 < bins)
                        nextBinStart = firstFrameOf (static_cast<std::int64_t> (++bin) + 1);
                    load();
                }
                // Up to the next bin's first frame (the last bin takes the rest).
                const std::int64_t end = bin + 1 < bins ? std::min (frames, i + (nextBinStart - k)) : frames;
                addFrames (left + i, right + i, end - i, current, sumM2, sumS2, finite);
                k += end - i;
                i = end;
            }
            store();
        };
        bool completed = true;
        if (streamed)
        {
            const auto addTotals = midSideAdder<false, true> (stereo);
            const std::vector<ChunkVisit> helpers{
                [&] (std::int64_t, const float* left, const float* right, std::int64_t frames)
                {
                    MidSideBin unused;
                    addTotals (left, right, frames, unused, sumM2, sumS2, finite);
                }};
            std::unique_ptr<juce::AudioFormatReader> second;
            completed = streamChunks (
                streamReaders (*reader, second, formats, file), stereo, tile.start, tile.count, cancel,
                [&] (std::int64_t, const float* left, const float* right, std::int64_t frames)
                { walkBins (left, right, frames); },
                helpers);
        }
        else
            completed = forEachChunk (summary, reader.get(), stereo, tile.start, tile.count, cancel, walkBins);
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
