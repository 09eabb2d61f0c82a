/*
 * Computes cosine-sum window tables and hands out one shared, read-only table per length. A call
 * first looks in a mutex-guarded map, builds the table on a miss with the mutex released, then
 * locks again to insert it. Entries are never removed, so each distinct length keeps its memory.
 */
#include "analysis/BlackmanHarrisWindow.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace lab::mobile_analysis::detail
{

namespace
{
struct WindowStore
{
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<const BlackmanHarrisWindow>> windows;
};

WindowStore& store()
{
    static WindowStore* s = new WindowStore(); // kept to process exit, never destroyed
    return *s;
}

std::shared_ptr<const BlackmanHarrisWindow> build (int length)
{
    auto w = std::make_shared<BlackmanHarrisWindow>();
    w->length = length;
    w->values.resize (static_cast<size_t> (length));
    // Dividing by length, not length - 1, makes the window periodic: for length 4 the angles are
    // 0, 90, 180 and 270 degrees, giving about 0.00006 at i = 0 and 1.0 at i = 2.
    const double step = 2.0 * M_PI / static_cast<double> (length);
    double sum = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double x = step * static_cast<double> (i);
        const auto v = static_cast<float> (0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2.0 * x) -
                                           0.01168 * std::cos (3.0 * x));
        w->values[static_cast<size_t> (i)] = v;
        sum += static_cast<double> (v);
    }

    w->sum = sum;
    return w;
}
} // namespace

std::shared_ptr<const BlackmanHarrisWindow> cachedBlackmanHarrisWindow (int length)
{
    if (length <= 0)
        return nullptr;

    auto& s = store();
    {
        std::lock_guard<std::mutex> lock (s.mutex);
        if (auto it = s.windows.find (length); it != s.windows.end())
            return it->second;
    }

    // Built outside the lock; when two threads race, the first insertion wins.
    auto made = build (length);
    std::lock_guard<std::mutex> lock (s.mutex);
    return s.windows.emplace (length, std::move (made)).first->second;
}

} // namespace lab::mobile_analysis::detail
