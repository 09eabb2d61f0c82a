/*
 * Relates frames to output columns in two independent ways. buildSpectrogramTimeLookup walks the
 * columns once and pairs each with the filled columns around its centre time.
 * splitWindowRangesByColumn cuts the frames into near-equal shares and moves each cut forward to a
 * column boundary, so that parallel tasks need not share a column.
 */
#include "analysis/SpectralRanges.h"

#include <algorithm>

namespace lab::mobile_analysis
{

std::vector<TimeLookupEntry> buildSpectrogramTimeLookup (const std::vector<int>& columnSample, int span, int columns)
{
    std::vector<int> filled;
    const int available = std::min (columns, static_cast<int> (columnSample.size()));
    for (int c = 0; c < available; ++c)
        if (columnSample[static_cast<size_t> (c)] >= 0)
            filled.push_back (c);

    if (filled.empty() || static_cast<int> (filled.size()) == columns)
        return {};

    std::vector<TimeLookupEntry> lookup (static_cast<size_t> (std::max (columns, 0)));
    size_t walk = 0;
    const auto sampleOf = [&] (int column) { return static_cast<double> (columnSample[static_cast<size_t> (column)]); };

    for (int j = 0; j < columns; ++j)
    {
        // Time at the column's centre. With samples {50, -1, -1, 350} and span 400, column 1 has t
        // = 150 and becomes {0, 3, 1/3}.
        const double t = (j + 0.5) * static_cast<double> (span) / static_cast<double> (columns);
        auto& entry = lookup[static_cast<size_t> (j)];

        if (t <= sampleOf (filled.front()))
        {
            entry = {filled.front(), filled.front(), 0.0};
            continue;
        }

        // t grows with j, so the walk never steps back; this relies on the samples of filled
        // columns ascending.
        while (walk + 1 < filled.size() && !(sampleOf (filled[walk + 1]) > t))
            ++walk;

        if (walk + 1 >= filled.size())
        {
            entry = {filled.back(), filled.back(), 0.0};
            continue;
        }

        const int a = filled[walk];
        const int b = filled[walk + 1];
        const double sa = sampleOf (a);
        const double sb = sampleOf (b);
        const double f = sb <= sa ? 0.0 : std::clamp ((t - sa) / (sb - sa), 0.0, 1.0);
        entry = {a, b, f};
    }

    return lookup;
}

namespace detail
{

std::vector<WindowRange> splitWindowRangesByColumn (std::int64_t frameCount, int parts,
                                                    const std::function<std::int64_t (std::int64_t)>& columnOf)
{
    std::vector<WindowRange> ranges;
    if (frameCount <= 0)
        return ranges;

    parts = static_cast<int> (std::min<std::int64_t> (parts, frameCount));
    const int p = std::max (parts, 1);
    std::int64_t begin = 0;

    for (int i = 0; i < p; ++i)
    {
        std::int64_t end = frameCount;
        if (i != p - 1)
        {
            // The previous range may have run past this share, so at least one frame is taken.
            end = std::max (frameCount * (i + 1) / p, begin + 1);
            // With four frames per column, 10 frames in 3 parts split at 4 and 8 instead of 3 and
            // 6. columnOf must not decrease, and wide columns can leave fewer ranges than parts.
            while (end < frameCount && columnOf (end) == columnOf (end - 1))
                ++end;
        }

        ranges.push_back ({begin, end});
        begin = end;
        if (end >= frameCount)
            break;
    }

    return ranges;
}

} // namespace detail
} // namespace lab::mobile_analysis
