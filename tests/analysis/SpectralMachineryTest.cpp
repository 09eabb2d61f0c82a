/*
 * Exercises the building blocks of the spectral analysis one at a time, from the thread team to
 * the windowing of samples. The worker team tests run counted jobs and check indices, slots and
 * exceptions. Others compare small results, such as windows, colours, column ranges and number
 * text, with worked values. The window reader tests feed a ramp whose values give away the frame
 * number, so a shifted or padded read shows at once. The FFT tests check reuse of cached objects
 * and count allocations, which needs plans and scratch to exist before counting starts.
 */
#include "analysis/BlackmanHarrisWindow.h"
#include "analysis/FftBank.h"
#include "analysis/FftCache.h"
#include "analysis/SpectralColour.h"
#include "analysis/SpectralRanges.h"
#include "analysis/SpectralWindowPlan.h"
#include "analysis/SvgFormat.h"
#include "analysis/WindowReader.h"
#include "analysis/WorkerTeam.h"

#include "tests/analysis/SpectralTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include <stdexcept>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace lab::mobile_analysis;
using lab::mobile_analysis::detail::WorkerTeam;

TEST (SpectralWorkerTeam, SizeFollowsRequestHardwareAndEnable)
{
    const int hw = WorkerTeam::hardwareThreads();
    struct Case
    {
        int requested;
        bool enabled;
        int expected;
    };
    // A disabled team or a request below 2 leaves one slot. Other requests are capped by the
    // hardware: with 8 threads, 4 stays 4 and 64 becomes 8.
    for (const auto& c : {Case{4, false, 1}, Case{0, true, 1}, Case{-3, true, 1}, Case{1, true, 1},
                          Case{4, true, std::min (4, hw)}, Case{64, true, std::min (64, hw)}})
    {
        WorkerTeam team (c.requested, c.enabled);
        EXPECT_EQ (team.getSize(), c.expected) << c.requested << " " << c.enabled;
    }
}

TEST (SpectralWorkerTeam, DisabledTeamRunsInOrderOnCaller)
{
    WorkerTeam team (4, false);
    std::vector<int> order;
    const auto caller = std::this_thread::get_id();
    team.parallelFor (6,
                      [&] (int i, int slot)
                      {
                          EXPECT_EQ (slot, 0);
                          EXPECT_EQ (std::this_thread::get_id(), caller);
                          // Needs no lock because the disabled team runs its tasks on the calling
                          // thread.
                          order.push_back (i);
                      });
    EXPECT_EQ (order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    int calls = 0;
    team.parallelFor (0, [&] (int, int) { ++calls; });
    team.parallelFor (-2, [&] (int, int) { ++calls; });
    EXPECT_EQ (calls, 0);
}

TEST (SpectralWorkerTeam, SingleIndexRunsOnCallerEvenWithThreads)
{
    WorkerTeam team (4, true);
    const auto caller = std::this_thread::get_id();
    // Not a valid slot, so it would still be here if the task had not run.
    int slotSeen = -1;
    std::thread::id ran;
    team.parallelFor (1,
                      [&] (int, int slot)
                      {
                          slotSeen = slot;
                          ran = std::this_thread::get_id();
                      });
    EXPECT_EQ (slotSeen, 0);
    EXPECT_EQ (ran, caller);
}

TEST (SpectralWorkerTeam, RepeatedJobsRunEveryIndexOnceWithExclusiveSlots)
{
    WorkerTeam team (4, true);
    const int size = team.getSize();

    for (int job = 0; job < 200; ++job)
    {
        // Job sizes run from 1 to 50: job 0 has 1 index, job 7 has 50 and job 8 has 7. As 7 and 50
        // share no factor, the 200 jobs use each size four times.
        const int n = 1 + (job * 7) % 50;
        std::vector<std::atomic<int>> runs (static_cast<size_t> (n));
        std::vector<std::atomic<int>> busy (static_cast<size_t> (size));
        // Tasks set flags instead of asserting, since a failed ASSERT would merely return from the
        // lambda. The flags are checked once parallelFor has returned.
        std::atomic<bool> clash{false};
        std::atomic<bool> badSlot{false};

        team.parallelFor (n,
                          [&] (int i, int slot)
                          {
                              if (slot < 0 || slot >= size)
                              {
                                  badSlot = true;
                                  return;
                              }
                              // fetch_add returns the count before the increment, so a non-zero
                              // result means another task is inside the same slot at this moment.
                              if (busy[static_cast<size_t> (slot)].fetch_add (1) != 0)
                                  clash = true;
                              runs[static_cast<size_t> (i)].fetch_add (1);
                              // Yielding while the slot is marked busy gives a second task more
                              // chance to overlap and be noticed.
                              if (i % 5 == 0)
                                  std::this_thread::yield();
                              busy[static_cast<size_t> (slot)].fetch_sub (1);
                          });

        ASSERT_FALSE (badSlot);
        ASSERT_FALSE (clash) << "two tasks shared a slot in job " << job;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (runs[static_cast<size_t> (i)].load(), 1) << "index " << i << " job " << job;
    }
}

TEST (SpectralWorkerTeam, UsesTeamThreadsAndIdleTeamEndsPromptly)
{
    if (WorkerTeam::hardwareThreads() < 2)
        GTEST_SKIP() << "one hardware thread";

    std::set<int> slots;
    std::mutex m;
    {
        WorkerTeam team (4, true);
        team.parallelFor (200, // a second of sleeping work: team threads get scheduled even on a busy machine
                          [&] (int, int slot)
                          {
                              std::this_thread::sleep_for (std::chrono::milliseconds (5));
                              // Taken after the sleep; sleeping under the lock would run the tasks
                              // one after another.
                              std::lock_guard<std::mutex> lock (m);
                              slots.insert (slot);
                          });
    }
    EXPECT_GT (slots.size(), 1u);

    const auto before = std::chrono::steady_clock::now();
    {
        // Built and destroyed without a job, so its destructor has to end threads that were given
        // no work. The time measured covers both starting and ending the team.
        WorkerTeam idle (4, true);
    }
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (2));
}

TEST (SpectralWorkerTeam, TaskThrowingOnAnySlotReachesCallerAndTeamStaysUsable)
{
    WorkerTeam team (4, true);
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<int> ran{0};
        EXPECT_THROW (team.parallelFor (64,
                                        [&] (int i, int)
                                        {
                                            // Counted before the throw, so the tasks that fail are
                                            // part of the 64.
                                            ran.fetch_add (1);
                                            std::this_thread::yield();
                                            // Nine of the 64 indices throw (3, 10, 17 and so on up
                                            // to 59), yet the caller sees one exception, after the
                                            // others have run.
                                            if (i % 7 == 3)
                                                throw std::runtime_error ("task failed");
                                        }),
                      std::runtime_error);
        EXPECT_EQ (ran.load(), 64) << "the other indices still run";

        std::atomic<int> after{0};
        // A new job on the same team must complete without the earlier exception turning up again.
        team.parallelFor (16, [&] (int, int) { after.fetch_add (1); });
        EXPECT_EQ (after.load(), 16);
    }
}

TEST (SpectralSvgNumbers, ValuesThatRoundToZeroNeverPrintNegative)
{
    using lab::mobile_analysis::detail::fixed;
    using lab::mobile_analysis::detail::general;
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    // At one decimal -0.04 rounds to zero and loses its sign, whereas -0.05001 lies just past the
    // half and becomes -0.1 with the sign kept.
    for (const auto& c : {Case{-0.0, 0, "0"}, Case{-0.0, 1, "0.0"}, Case{-0.04, 1, "0.0"}, Case{-0.05001, 1, "-0.1"},
                          Case{-12.0, 0, "-12"}, Case{0.0, 2, "0.00"}})
        EXPECT_EQ (fixed (c.value, c.decimals), juce::String (c.text)) << c.value;
    EXPECT_EQ (general (-0.0), juce::String ("0"));
    EXPECT_EQ (general (-1e-7), juce::String ("-1e-07"));
}

TEST (SpectralWindows, PeriodicBlackmanHarrisValuesAndSharing)
{
    const auto w = detail::cachedBlackmanHarrisWindow (4);
    ASSERT_NE (w, nullptr);
    ASSERT_EQ (w->length, 4);
    // With the coefficients 0.35875, 0.48829, 0.14128 and 0.01168, index 0 gives 0.35875 - 0.48829
    // + 0.14128 - 0.01168 = 0.00006 and index 1 gives 0.35875 - 0.14128 = 0.21747. The window is
    // periodic over 4, so the peak sits at index 2 and index 3 mirrors index 1.
    const double expected[] = {0.00006, 0.21747, 1.0, 0.21747};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (w->values[static_cast<size_t> (i)], expected[i], 1e-5);
        sum += w->values[static_cast<size_t> (i)];
    }
    EXPECT_DOUBLE_EQ (w->sum, sum);
    // w still holds the first object, so an equal address means sharing and not reused memory.
    EXPECT_EQ (detail::cachedBlackmanHarrisWindow (4).get(), w.get());
    EXPECT_EQ (detail::cachedBlackmanHarrisWindow (0), nullptr);
    EXPECT_EQ (detail::cachedBlackmanHarrisWindow (-8), nullptr);
}

TEST (SpectralWindows, ConcurrentFirstUseYieldsOneObject)
{
    std::vector<std::thread> threads;
    std::vector<const detail::BlackmanHarrisWindow*> seen (8);
    // Each thread writes its own element, so seen needs no lock. No other test in this file asks
    // for length 12346, so the threads compete to create it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
                              { seen[static_cast<size_t> (t)] = detail::cachedBlackmanHarrisWindow (12346).get(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ (p, seen[0]);
}

TEST (SpectralColourMap, StopsAndClamping)
{
    struct Case
    {
        double value;
        SpectralRgb colour;
    };
    // Values outside 0 to 1 clamp to the end colours, and NaN takes the lowest one. The stops lie
    // at sixths, so 1/6, 0.5 and 5/6 land on stops 1, 3 and 5 without blending.
    for (const auto& c : {Case{0.0, {10, 16, 28}}, Case{-5.0, {10, 16, 28}}, Case{std::nan (""), {10, 16, 28}},
                          Case{1.0, {255, 249, 226}}, Case{7.0, {255, 249, 226}}, Case{0.5, {30, 136, 166}},
                          Case{1.0 / 6.0, {29, 39, 84}}, Case{5.0 / 6.0, {234, 226, 121}}})
    {
        const auto got = spectralRgb (c.value);
        // The casts make the channels print as numbers; a std::uint8_t would print as a character.
        EXPECT_EQ (got, c.colour) << c.value << " -> " << int (got.red) << "," << int (got.green) << ","
                                  << int (got.blue);
    }
    // Halfway between stop 0 and stop 1 (entry 85.33 rounds to 85).
    const auto mid = spectralRgb (85.0 / 1024.0);
    // 85 / 1024 * 6 is 0.498, so red is 10 + 19 * 0.498 = 19.46 and rounds to 19. The exact
    // middle, 19.5, would round to 20.
    EXPECT_EQ (mid.red, static_cast<std::uint8_t> (std::lround (10 + (29 - 10) * (85.0 / 1024.0 * 6.0))));
}

TEST (SpectralRangesTest, SplitByColumn)
{
    auto own = [] (std::int64_t f) { return f; };
    auto one = [] (std::int64_t) { return std::int64_t{0}; };
    auto pairs = [] (std::int64_t f) { return f / 2; };

    auto flat = [] (const std::vector<detail::WindowRange>& r)
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (auto& x : r)
            out.emplace_back (x.begin, x.end);
        return out;
    };
    using V = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // The even cuts 2.5, 5 and 7.5 are rounded down to 2, 5 and 7. When all windows share a column
    // there is no place to cut, so one range remains. More parts than windows gives one range per
    // window, and zero parts acts as one.
    EXPECT_EQ (flat (detail::splitWindowRangesByColumn (10, 4, own)), (V{{0, 2}, {2, 5}, {5, 7}, {7, 10}}));
    EXPECT_EQ (flat (detail::splitWindowRangesByColumn (10, 4, one)), (V{{0, 10}}));
    EXPECT_EQ (flat (detail::splitWindowRangesByColumn (0, 4, own)), V{});
    EXPECT_EQ (flat (detail::splitWindowRangesByColumn (3, 8, own)), (V{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ (flat (detail::splitWindowRangesByColumn (5, 0, own)), (V{{0, 5}}));
    // Ranges never split a column.
    const auto r = detail::splitWindowRangesByColumn (11, 3, pairs);
    // Windows 2 and 3 share column 1, for example, so a range beginning at 3 would fail. Starting
    // at the second range keeps begin - 1 from going below zero.
    for (size_t i = 1; i < r.size(); ++i)
        EXPECT_NE (pairs (r[i].begin), pairs (r[i].begin - 1));
    EXPECT_EQ (r.front().begin, 0);
    EXPECT_EQ (r.back().end, 11);
}

TEST (SpectralRangesTest, TimeLookup)
{
    // The table is empty when there is nothing to interpolate: all four columns are filled here,
    // and in the next line none is, which -1 marks.
    EXPECT_TRUE (buildSpectrogramTimeLookup ({0, 10, 20, 30}, 40, 4).empty());
    EXPECT_TRUE (buildSpectrogramTimeLookup ({-1, -1, -1}, 30, 3).empty());

    // Columns 0 and 3 filled at samples 0 and 30 over a span of 40 (centres 5, 15, 25, 35).
    const auto lookup = buildSpectrogramTimeLookup ({0, -1, -1, 30}, 40, 4);
    ASSERT_EQ (lookup.size(), 4u);
    EXPECT_EQ (lookup[0].lowerColumn, 0);
    EXPECT_EQ (lookup[0].upperColumn, 3);
    EXPECT_NEAR (lookup[0].fraction, 5.0 / 30.0, 1e-12);
    EXPECT_NEAR (lookup[1].fraction, 15.0 / 30.0, 1e-12);
    EXPECT_NEAR (lookup[2].fraction, 25.0 / 30.0, 1e-12);
    // Centre 35 lies past the last filled sample, 30, so column 3 stands on both sides and nothing
    // is blended.
    EXPECT_EQ (lookup[3].lowerColumn, 3);
    EXPECT_EQ (lookup[3].upperColumn, 3);
    EXPECT_EQ (lookup[3].fraction, 0.0);

    // Before the first filled sample: the first column alone.
    const auto early = buildSpectrogramTimeLookup ({-1, 20, -1}, 30, 3);
    ASSERT_EQ (early.size(), 3u);
    EXPECT_EQ (early[0].lowerColumn, 1);
    EXPECT_EQ (early[0].upperColumn, 1);
    EXPECT_EQ (early[2].lowerColumn, 1);
}

namespace
{
// Frame f holds f + 1, negated on channels after the first, so audio is never zero and can be told
// from padding. The longest ramp used, 3000000 frames, stays below 2^24, up to which a float holds
// whole numbers exactly.
lab::test::GeneratedReader rampReader (std::int64_t frames, int channels = 2)
{
    return lab::test::GeneratedReader (48000.0, channels, frames,
                                       [] (int c, std::int64_t f)
                                       { return static_cast<float> (f + 1) * (c == 0 ? 1.0f : -1.0f); });
}
} // namespace

TEST (SpectralWindowReader, WindowAtStartIsZeroPadded)
{
    auto reader = rampReader (1000);
    lab::evidence::detail::WindowReader windows (reader, 1000, 2);
    juce::AudioBuffer<float> out;
    windows.readWindow (0, 8, out);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), 8);
    // A window of 8 around frame 0 spans frames -4 to 3: four zeros, then the samples 1 to 4.
    const float left[] = {0, 0, 0, 0, 1, 2, 3, 4};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (out.getSample (0, i), left[i]);
        EXPECT_EQ (out.getSample (1, i), -left[i]);
    }

    // Past the end and wholly outside.
    windows.readWindow (999, 4, out);
    // Length 4 around 999 starts at frame 997, which holds 998. Frame 1000 is past the end and
    // reads as zero.
    EXPECT_EQ (out.getSample (0, 0), 998.0f);
    EXPECT_EQ (out.getSample (0, 1), 999.0f);
    EXPECT_EQ (out.getSample (0, 2), 1000.0f);
    EXPECT_EQ (out.getSample (0, 3), 0.0f);
    windows.readWindow (5000, 4, out);
    EXPECT_EQ (out.getMagnitude (0, 0, 4), 0.0f);
}

TEST (SpectralWindowReader, SlidingCacheMatchesSignalAndReadsSequentially)
{
    const std::int64_t frames = 600000;
    auto reader = rampReader (frames, 1);
    lab::evidence::detail::WindowReader windows (reader, frames, 1);
    juce::AudioBuffer<float> out;
    for (std::int64_t centre = 0; centre < frames; centre += 5000)
    {
        windows.readWindow (centre, 4096, out);
        const std::int64_t first = centre - 2048;
        for (int i = 0; i < 4096; i += 511)
        {
            const auto f = first + i;
            const float expected = (f >= 0 && f < frames) ? static_cast<float> (f + 1) : 0.0f;
            ASSERT_EQ (out.getSample (0, i), expected) << "centre " << centre << " i " << i;
        }
    }
    // The cache turns 120 overlapping windows into a few large reads.
    EXPECT_LT (reader.reads, 15);
    // The bound is 600000 + 524288 = 1124288 frames, less than twice the signal, so reading
    // everything a second time would fail.
    EXPECT_LT (reader.framesRead, frames + 4 * 131072);
}

TEST (SpectralWindowReader, PreloadLimitsCancelAndFailure)
{
    auto reader = rampReader (3000000);
    lab::evidence::detail::WindowReader windows (reader, 3000000, 2);
    EXPECT_FALSE (windows.preloadIfSmall (0, 0, {}));
    // This request and the empty one above are turned down before the reader is touched, as the
    // read count of 0 confirms.
    EXPECT_FALSE (windows.preloadIfSmall (0, 2000001, {}));
    EXPECT_EQ (reader.reads, 0);
    EXPECT_FALSE (windows.preloadIfSmall (3000000, 10, {}));

    int polls = 0;
    // The callback cancels on its second poll. The count staying at 2 shows that the load stops
    // there, and what was read so far is not kept as a preload.
    EXPECT_FALSE (windows.preloadIfSmall (0, 100000, [&] { return ++polls == 2; }));
    EXPECT_FALSE (windows.isPreloaded());
    EXPECT_EQ (polls, 2);

    // The failure comes partway through the 100000 frames, and the whole load is given up rather
    // than shortened.
    reader.failFrom = 50000;
    EXPECT_FALSE (windows.preloadIfSmall (0, 100000, {}));
    EXPECT_FALSE (windows.isPreloaded());

    reader.failFrom = -1;
    // The second argument is a count: -10 + 110 ends at 100, and the ten frames before 0 are cut
    // off, which leaves frames 0 to 99.
    ASSERT_TRUE (windows.preloadIfSmall (-10, 110, {}));
    EXPECT_EQ (windows.getPreloadStart(), 0);
    EXPECT_EQ (windows.getPreload().getNumSamples(), 100);

    // Outside the preloaded range reads as zeros, even where the file has audio.
    juce::AudioBuffer<float> out;
    // Spans frames 96 to 103. Frame 99, holding 100, is the last one preloaded, so index 4 is
    // already zero.
    windows.readWindow (100, 8, out);
    EXPECT_EQ (out.getSample (0, 0), 97.0f);
    EXPECT_EQ (out.getSample (0, 3), 100.0f);
    EXPECT_EQ (out.getSample (0, 4), 0.0f);
}

TEST (SpectralWindowReader, FailedReadGivesZeros)
{
    auto reader = rampReader (500000, 1);
    reader.failFrom = 0;
    lab::evidence::detail::WindowReader windows (reader, 500000, 1);
    juce::AudioBuffer<float> out;
    // Frames 968 to 1031 lie inside the signal and hold non-zero values, so the zeros can come
    // only from the failed read.
    windows.readWindow (1000, 64, out);
    EXPECT_EQ (out.getMagnitude (0, 0, 64), 0.0f);
}

TEST (SpectralFft, BankCachesPerSlotAndReusesObjects)
{
    auto bank = std::make_shared<detail::FftBank> (4);
    EXPECT_EQ (bank->cacheCount(), 4);
    auto& a = bank->get (0, 10);
    EXPECT_EQ (&bank->get (0, 10), &a);
    EXPECT_NE (&bank->get (1, 10), &a);
    // A slot outside the bank is clamped: 99 goes to slot 3 and -4 to slot 0. A bank of size 0
    // still gets one cache.
    EXPECT_EQ (&bank->get (99, 10), &bank->get (3, 10));
    EXPECT_EQ (&bank->get (-4, 10), &a);
    EXPECT_EQ (a.getSize(), 1024);
    EXPECT_EQ (detail::FftBank (0).cacheCount(), 1);

    detail::FftCache cache;
    EXPECT_EQ (cache.get (21).getSize(), 1 << 21);
    EXPECT_EQ (&cache.get (21), &cache.get (21));
}

// The FFT must be FFTW's: with non-negative frequencies only it leaves the upper
// half of the buffer alone, while JUCE's built-in engine writes all of it, and
// from 32,768 points up the built-in engine allocates on every call.
TEST (SpectralFft, EngineIsFftw)
{
    const int order = 15;
    const int n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buffer (static_cast<size_t> (2 * n), 0.0f);
    for (int i = 0; i < n; ++i)
        buffer[static_cast<size_t> (i)] = std::sin (0.01f * static_cast<float> (i));
    // The bins 0 to n / 2 take n / 2 + 1 complex values, or n + 2 floats: 32770 of the 65536. The
    // rest is filled with a marker that must outlast the transform.
    for (int i = n + 2; i < 2 * n; ++i)
        buffer[static_cast<size_t> (i)] = 12345.0f;

    {
        // Opened after the FFT and the buffer exist, so the transform alone is counted.
        lab::test::AllocationScope scope;
        fft.performRealOnlyForwardTransform (buffer.data(), true);
        EXPECT_EQ (scope.count(), 0u);
    }
    for (int i = n + 2; i < 2 * n; ++i)
        ASSERT_EQ (buffer[static_cast<size_t> (i)], 12345.0f) << "index " << i;
}

// After its scratch is prepared, a frame's analysis allocates nothing.
TEST (SpectralFft, FrameAnalysisAllocatesNothing)
{
    detail::SpectralWindowPlan plan;
    // A 2048-sample window goes into a 4096-point FFT. Order and fftLength have to agree: 2^12 =
    // 4096.
    plan.length = 2048;
    plan.order = 12;
    plan.fftLength = 4096;
    for (int row = 0; row < 64; ++row)
        plan.addBand (row, 100.0 * row, 100.0 * row + 90.0, 48000.0);
    plan.finalise (1.0, 2);

    const auto signal = lab::test::makeSine (2, 10000, 1000.0, 48000.0, 0.5);
    const float* channels[2] = {signal.getReadPointer (0), signal.getReadPointer (1)};
    const detail::SpectralSampleSource source{channels, 2, 0, 10000};
    detail::FftCache cache;
    auto& fft = cache.get (plan.order);
    detail::SpectralFftWorkerScratch scratch;
    // Must come before the allocation scope, as must the cache lookup above, or their first-use
    // allocations would be counted against the frames.
    plan.prepare (scratch);
    std::vector<double> values (plan.bands.size());

    lab::test::AllocationScope scope;
    // Twelve frames start from -1024 to 9943, so some hang over the start or the end of the 10000
    // samples, and those must not allocate either.
    for (std::int64_t first = -1024; first < 10000; first += 997)
        plan.analyseFrame (source, first, 1.0, fft, scratch, values.data());
    EXPECT_EQ (scope.count(), 0u);
    // The band holding 1 kHz (row 10: 1000 to 1090 Hz) reads the sine's level.
    plan.analyseFrame (source, 4000, 1.0, fft, scratch, values.data());
    // An amplitude of 0.5 is about -6.02 dB. The frame covers samples 4000 to 6047, all inside the
    // signal, so no missing samples lower the level.
    EXPECT_NEAR (values[10], 20 * std::log10 (0.5), 0.5);
}

// The vector path must give the scalar rule's bits: every offset and length around the four-sample
// step, with non-finite, huge, tiny and signed-zero samples, and a scale that rounds.
TEST (SpectralWindowPlan, WindowedSamplesMatchThePerSampleRuleBitForBit)
{
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -0.75f,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              3.0e38f};
    std::vector<float> samples (64), window (64);
    juce::Random random (7);
    for (size_t j = 0; j < samples.size(); ++j)
    {
        // Every third sample takes the next special value, and the 22 such places are enough to
        // use all twelve. The fixed seed repeats the other samples from run to run.
        samples[j] = j % 3 == 0 ? specials[(j / 3) % std::size (specials)] : random.nextFloat() * 4.0f - 2.0f;
        window[j] = j % 7 == 0 ? -0.0f : random.nextFloat();
    }
    // Counts up to 23 give as many as five full steps of four plus each possible remainder, and
    // the offsets move the start within one step.
    for (const double scale : {1.0, 1.0 / 3.0, 1.0e-30, 7.0e30})
        for (int offset = 0; offset < 4; ++offset)
            for (int count = 0; count <= 23; ++count)
            {
                std::vector<float> out (static_cast<size_t> (count) + 1, 123.0f);
                lab::mobile_analysis::detail::windowSamples (samples.data() + offset, window.data() + offset, scale,
                                                             count, out.data());
                for (int j = 0; j < count; ++j)
                {
                    const float x = samples[static_cast<size_t> (offset + j)];
                    // The sample is scaled in double, rounded to float and then multiplied by the
                    // window in float; another order could change the last bit. NaN fails the
                    // comparison and so, like infinity, gives plain zero.
                    const float expected =
                        std::abs (x) <= std::numeric_limits<float>::max()
                            ? static_cast<float> (static_cast<double> (x) * scale) * window[static_cast<size_t> (offset + j)]
                            : 0.0f;
                    std::uint32_t a, b;
                    // Bits are compared because == treats 0.0 and -0.0 as equal.
                    std::memcpy (&a, &out[static_cast<size_t> (j)], 4);
                    std::memcpy (&b, &expected, 4);
                    ASSERT_EQ (a, b) << "scale " << scale << " offset " << offset << " count " << count << " at " << j;
                }
                EXPECT_EQ (out[static_cast<size_t> (count)], 123.0f); // nothing written past the end
            }
}
