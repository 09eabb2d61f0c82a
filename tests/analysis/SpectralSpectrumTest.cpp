/*
 * Checks the peak-hold spectrum and the evidence document made from it. Buffers of known tones or
 * silence go through makeFrequencySpectrum, which returns one level per bin from 0 Hz to half the
 * sample rate, and some results go on to frequencySpectrumEvidence, whose properties are read back
 * by name. Bin k stands for k * rate / fftSize, the relation used here to place a tone and to find
 * it again.
 */
#include "analysis/FrequencySpectrum.h"
#include "tests/analysis/SpectralTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lab::mobile_analysis;

TEST (SpectralSpectrum, TransformLengthByRate)
{
    struct Case
    {
        double rate;
        int n;
    };
    // 48001 Hz still gives 8192, so the length doesn't double as soon as the rate passes 48 kHz.
    // It stops growing at 65536: 768 kHz gets the same length as 352.8 kHz, with bins 11.7 Hz
    // apart.
    for (const auto& c :
         {Case{44100.0, 8192}, Case{48000.0, 8192}, Case{48001.0, 8192}, Case{88200.0, 16384}, Case{96000.0, 16384},
          Case{176400.0, 32768}, Case{192000.0, 32768}, Case{352800.0, 65536}, Case{768000.0, 65536}})
    {
        // A hundred samples are far less than a window, yet the geometry has to follow from the
        // rate alone.
        juce::AudioBuffer<float> b (1, 100);
        b.clear();
        const auto s = makeFrequencySpectrum (b, c.rate);
        EXPECT_EQ (s.fftSize, c.n) << c.rate;
        EXPECT_EQ (s.hop, c.n / 4);
        // The transform of a real signal has n / 2 + 1 distinct bins, counting both 0 Hz and
        // Nyquist: 4097 for 8192.
        EXPECT_EQ (s.peakHoldDb.size(), static_cast<size_t> (c.n / 2 + 1));
        EXPECT_EQ (s.displayMaximumHz, std::max (c.rate / 2.0, 30000.0));
    }
}

TEST (SpectralSpectrum, SinePeakBinAndLevel)
{
    struct Case
    {
        double rate;
        int bin;
        double amplitude;
        int channels;
    };
    for (const auto& c : {Case{48000.0, 256, 1.0, 1}, Case{48000.0, 700, 0.5, 2}, Case{96000.0, 1000, 0.25, 2},
                          Case{44100.0, 2000, 2.0, 1}})
    {
        // Covers the rates in this table, none of which is above 96 kHz; a higher one would need a
        // longer length here.
        const int n = c.rate > 48000.0 ? 16384 : 8192;
        // The tone sits exactly on a bin, such as 256 * 48000 / 8192 = 1500 Hz. Nothing is lost
        // between bins, which is what allows a tolerance of 0.05 dB.
        const double f = c.bin * c.rate / n;
        const auto buffer = lab::test::makeSine (c.channels, static_cast<int> (c.rate / 2), f, c.rate, c.amplitude);
        const auto s = makeFrequencySpectrum (buffer, c.rate);
        const auto peak = std::max_element (s.peakHoldDb.begin(), s.peakHoldDb.end());
        EXPECT_EQ (static_cast<int> (peak - s.peakHoldDb.begin()), c.bin) << c.rate;
        EXPECT_NEAR (*peak, 20.0 * std::log10 (c.amplitude), 0.05) << c.rate;
        EXPECT_EQ (s.topDb, c.amplitude > 1.0 ? 12.0 : 0.0);

        const auto doc = frequencySpectrumEvidence (s);
        // getArray returns null when the property isn't an array, so both pointers are asserted
        // before use.
        const auto* freqs = doc["frequencies_hz"].getArray();
        const auto* levels = doc["peak_hold_dbfs"].getArray();
        ASSERT_NE (freqs, nullptr);
        ASSERT_NE (levels, nullptr);
        ASSERT_EQ (freqs->size(), n / 2 + 1);
        EXPECT_NEAR (static_cast<double> ((*freqs)[c.bin]), f, 1e-9);
        EXPECT_NEAR (static_cast<double> ((*levels)[c.bin]), *peak, 1e-9);
    }
}

TEST (SpectralSpectrum, SilenceAndNonFiniteSamples)
{
    juce::AudioBuffer<float> silence (2, 5000);
    silence.clear();
    const auto s = makeFrequencySpectrum (silence, 48000.0);
    EXPECT_EQ (s.topDb, 0.0);
    for (double v : s.peakHoldDb)
        ASSERT_EQ (v, -120.0);

    auto clean = lab::test::makeSine (2, 30000, 440.0, 48000.0, 0.3);
    auto dirty = clean;
    // One buffer has zeros where the other has NaN or minus infinity, so the spectra must be equal
    // without tolerance. A single NaN level would already make the vectors unequal.
    for (int i = 100; i < 30000; i += 1234)
    {
        clean.setSample (i % 2, i, 0.0f);
        dirty.setSample (i % 2, i, i % 3 == 0 ? NAN : -INFINITY);
    }
    const auto a = makeFrequencySpectrum (clean, 48000.0);
    const auto b = makeFrequencySpectrum (dirty, 48000.0);
    EXPECT_EQ (a.peakHoldDb, b.peakHoldDb);
}

TEST (SpectralSpectrum, OnlyFirstTwoChannelsAndMonoIsNotHalved)
{
    auto three = lab::test::makeSine (3, 20000, 1000.0, 48000.0, 0.5);
    // The third channel gets a louder tone at another frequency, so using it would raise the bins
    // near 5 kHz and break the exact comparison.
    for (int i = 0; i < 20000; ++i)
        three.setSample (2, i, lab::test::sineSample (5000.0, 48000.0, i, 1.0));
    juce::AudioBuffer<float> two (2, 20000);
    two.copyFrom (0, 0, three, 0, 0, 20000);
    two.copyFrom (1, 0, three, 1, 0, 20000);
    EXPECT_EQ (makeFrequencySpectrum (three, 48000.0).peakHoldDb, makeFrequencySpectrum (two, 48000.0).peakHoldDb);

    // The mean has to divide by the channels present. Dividing mono power by two would put it 3.01
    // dB below the equal stereo pair.
    const auto mono = lab::test::makeSine (1, 20000, 1000.0, 48000.0, 0.5);
    const auto a = makeFrequencySpectrum (mono, 48000.0);
    const auto b = makeFrequencySpectrum (two, 48000.0);
    for (size_t k = 0; k < a.peakHoldDb.size(); ++k)
        ASSERT_NEAR (a.peakHoldDb[k], b.peakHoldDb[k], 1e-6);
}

TEST (SpectralSpectrum, ParallelAndSerialSplitsAgree)
{
    // 14 hops run on the caller alone, 14 hops + 1 may use the team; the maximum
    // does not depend on the split, so a longer run of the same signal matches.
    const int hop = 2048;
    // 14 hops are 28672 frames and the next case has one more, so the two lie on either side of
    // the switch.
    for (int frames : {1, 14 * hop, 14 * hop + 1, 40 * hop})
    {
        auto buffer = lab::test::makeSine (2, frames, 777.0, 48000.0, 0.7);
        const auto s = makeFrequencySpectrum (buffer, 48000.0);
        ASSERT_EQ (s.peakHoldDb.size(), 4097u);
        // One sample gives an 8192-sample window almost no energy, so its peak stays low. For the
        // longer runs, 777 Hz lies at bin 132.6; the nearest, 133, is 0.4 bins off, which costs
        // some level and needs the wider 1.5 dB tolerance around -3.1 dB.
        if (frames == 1)
            EXPECT_LT (*std::max_element (s.peakHoldDb.begin(), s.peakHoldDb.end()), -60.0);
        else
            EXPECT_NEAR (s.peakHoldDb[static_cast<size_t> (std::lround (777.0 * 8192 / 48000.0))],
                         20 * std::log10 (0.7), 1.5);
    }
}

TEST (SpectralSpectrum, EvidenceObjectKeysAndDefaults)
{
    juce::AudioBuffer<float> none (0, 0);
    const auto empty = makeFrequencySpectrum (none, 48000.0);
    // A buffer with no channels leaves the levels empty, but the given rate is kept.
    EXPECT_TRUE (empty.peakHoldDb.empty());
    EXPECT_EQ (empty.sampleRate, 48000.0);

    const FrequencySpectrum defaults;
    const auto doc = frequencySpectrumEvidence (defaults);
    auto* obj = doc.getDynamicObject();
    ASSERT_NE (obj, nullptr);
    const char* keys[] = {"schema_version",     "method",     "sample_rate",          "display_minimum_hz",
                          "display_maximum_hz", "nyquist_hz", "available_maximum_hz", "bin_spacing_hz",
                          "floor_dbfs",         "limitation", "frequencies_hz",       "peak_hold_dbfs"};
    ASSERT_EQ (obj->getProperties().size(), 12);
    // Names are compared by position, so the order in which the properties are set is part of the
    // format.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (obj->getProperties().getName (i).toString(), juce::String (keys[i]));
    EXPECT_EQ (doc["method"].toString(),
               "8192-sample Blackman-Harris; 2048-sample centred hops; peak hold of mean channel power");
    EXPECT_EQ (static_cast<double> (doc["display_maximum_hz"]), 30000.0);
    EXPECT_EQ (static_cast<int> (doc["floor_dbfs"]), -120);
    // A spectrum without levels still yields arrays rather than missing values, and this line
    // relies on that when it dereferences getArray.
    EXPECT_EQ (doc["frequencies_hz"].getArray()->size(), 0);
    EXPECT_EQ (doc["peak_hold_dbfs"].getArray()->size(), 0);

    // Zeros must not reach a division. A length of 0 counts as 1, which gives a spacing of 96000 /
    // 1 and "1-sample" in the text, and a display maximum of 0 comes out as half the rate.
    FrequencySpectrum odd;
    odd.fftSize = 0;
    odd.displayMaximumHz = 0.0;
    odd.sampleRate = 96000.0;
    const auto d2 = frequencySpectrumEvidence (odd);
    EXPECT_EQ (static_cast<double> (d2["display_maximum_hz"]), 48000.0);
    EXPECT_EQ (static_cast<double> (d2["bin_spacing_hz"]), 96000.0);
    EXPECT_TRUE (d2["method"].toString().startsWith ("1-sample"));

    juce::AudioBuffer<float> b (1, 10);
    b.clear();
    // The last rate is one where the transform length has stopped growing; the available range
    // must still reach Nyquist there.
    for (double rate : {44100.0, 96000.0, 768000.0})
    {
        const auto e = frequencySpectrumEvidence (makeFrequencySpectrum (b, rate));
        EXPECT_EQ (static_cast<double> (e["available_maximum_hz"]), static_cast<double> (e["nyquist_hz"]));
    }
}
