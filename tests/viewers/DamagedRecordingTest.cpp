// Recordings damaged on disk through every viewer that reads them: a header of 4,000 channels of
// 16 bits (one frame is wider than the framework reader's buffer, so a read never ends) and a data
// chunk that claims more than the file holds. Each reader ends promptly with its own message, and
// the window stays responsive.
#include "analysis/SourceSummary.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/CraftedHeaders.h"
#include "tests/support/HandMadeWav.h"
#include "tests/viewers/GraphTestSupport.h"
#include "viewers/Oscillogram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace
{
using lab::MobileLab;
using lab::Oscillogram;
using lab::test::HandMadeWav;
using lab::test::onMessageThread;
using lab::test::TempFolder;
using lab::test::writeHandMadeWav;
using lab::test::graphs::PlotsFixture;
using lab::test::graphs::waitFor;

constexpr int heldFrames = 4800;

struct Damaged
{
    const char* name;
    HandMadeWav wav;
    bool readable;           // false: refused as undecodable
    juce::int64 framesShown; // when readable: the frames the file really holds
};

const Damaged damagedCases[] = {
    {"4,000 channels", {4000, 16, 48000, 8000u * 100, 8000 * 100}, false, 0},
    // Past any capture: the claim alone would be refused, the held data is not.
    {"data past the file, beyond any capture", {2, 16, 48000, 0xfffffff0u, 4 * heldFrames}, true, heldFrames},
    // Within a capture's length: the claim would be read as a million frames of zeros.
    {"data past the file, a million frames", {2, 16, 48000, 4000000u, 4 * heldFrames}, true, heldFrames},
};

// Runs work on a thread of its own and tells whether it ended within the limit. A reader that
// spins is left behind (the process ends it), so a fault fails the test instead of hanging it.
bool endsWithin (std::chrono::seconds limit, std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    std::thread (
        [done, work = std::move (work)]
        {
            work();
            done->set_value();
        })
        .detach();
    return ended.wait_for (limit) == std::future_status::ready;
}

juce::File damagedFile (const TempFolder& t, const Damaged& c)
{
    // Named as a run's recording with no sheet beside it, so the graph loader's rewrite runs.
    return writeHandMadeWav (t.folder.getChildFile (c.name).getChildFile ("output.wav"), c.wav);
}

TEST (DamagedRecording, TheOscillogramReadEndsWithItsMessage)
{
    for (const auto& c : damagedCases)
    {
        TempFolder t;
        const auto file = damagedFile (t, c);
        auto window = std::make_shared<Oscillogram::Window>();
        ASSERT_TRUE (endsWithin (std::chrono::seconds (20),
                                 [file, window]
                                 {
                                     auto generation = std::make_shared<std::atomic<std::uint64_t>> (1);
                                     *window = Oscillogram::readWindow (file, 0, 0, generation, 1, nullptr, nullptr, {},
                                                                        false);
                                 }))
            << c.name;
        if (!c.readable)
        {
            EXPECT_EQ (window->error, "Cannot decode selected recording.") << c.name;
            EXPECT_EQ (window->frames, 0) << c.name;
            continue;
        }
        EXPECT_EQ (window->error, "") << c.name;
        EXPECT_EQ (window->frames, c.framesShown) << c.name;
        EXPECT_EQ (window->count, c.framesShown) << c.name;
        // The ramp's last held sample is the window's largest.
        EXPECT_NEAR (window->peak, (2.0 * heldFrames - 1.0) / 32768.0, 1.0e-6) << c.name;
    }
}

// Headers that would trap the framework's reader (a division trap, an endless chunk walk, a frame
// of 0 bytes, a depth decoded as nothing) never reach it: the read ends with the message.
TEST (DamagedRecording, TheOscillogramRefusesHeadersThatWouldTrapTheReader)
{
    for (const auto& trap : lab::test::crafted::traps())
    {
        TempFolder t;
        const auto file =
            lab::test::crafted::write (t.folder.getChildFile (juce::String ("output") + trap.extension), trap.bytes);
        auto window = std::make_shared<Oscillogram::Window>();
        ASSERT_TRUE (endsWithin (std::chrono::seconds (20),
                                 [file, window]
                                 {
                                     auto generation = std::make_shared<std::atomic<std::uint64_t>> (1);
                                     *window = Oscillogram::readWindow (file, 0, 0, generation, 1, nullptr, nullptr, {},
                                                                        false);
                                 }))
            << trap.name;
        EXPECT_EQ (window->error, "Cannot decode selected recording.") << trap.name;
        EXPECT_EQ (window->frames, 0) << trap.name;
    }
}

TEST (DamagedRecording, TheOscillogramRefusesARecordingLongerThanAnyCapture)
{
    TempFolder t;
    constexpr std::uint32_t frames = 32000001; // mono 16-bit, a hole of zeros on disk
    const auto file =
        writeHandMadeWav (t.folder.getChildFile ("output.wav"), {1, 16, 48000, 2 * frames, 2 * frames, true});
    auto window = std::make_shared<Oscillogram::Window>();
    ASSERT_TRUE (endsWithin (std::chrono::seconds (20),
                             [file, window]
                             {
                                 auto generation = std::make_shared<std::atomic<std::uint64_t>> (1);
                                 *window = Oscillogram::readWindow (file, 0, 4096, generation, 1, nullptr, nullptr, {},
                                                                    false);
                             }));
    EXPECT_EQ (window->error, "Cannot decode selected recording.");
    EXPECT_EQ (window->frames, 0);
}

TEST (DamagedRecording, TheOscillogramShowsNothingForAPathThatDoesNotExist)
{
    TempFolder t;
    std::unique_ptr<Oscillogram> o;
    onMessageThread (
        [&]
        {
            o = std::make_unique<Oscillogram>();
            o->setFile (t.folder.getChildFile ("gone.wav"), {}, false);
            EXPECT_EQ (o->getCaption(), "No recorded audio selected.");
            EXPECT_FALSE (o->isReadPending());
        });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    onMessageThread (
        [&]
        {
            EXPECT_EQ (o->getCaption(), "No recorded audio selected.");
            EXPECT_EQ (o->getWindow().error, "");
            o.reset();
        });
}

TEST (DamagedRecording, TheSummaryEndsWithItsResult)
{
    for (const auto& c : damagedCases)
    {
        TempFolder t;
        const auto file = damagedFile (t, c);
        auto summary = std::make_shared<lab::evidence::SourceSummary>();
        ASSERT_TRUE (endsWithin (std::chrono::seconds (20),
                                 [file, summary]
                                 {
                                     juce::AudioFormatManager formats;
                                     formats.registerBasicFormats();
                                     *summary = lab::evidence::scanAudioSummary (formats, file, {}, {});
                                 }))
            << c.name;
        EXPECT_EQ (summary->valid, c.readable) << c.name;
        EXPECT_EQ (summary->frames, c.framesShown) << c.name;
        if (c.readable)
        {
            ASSERT_NE (summary->decoded, nullptr) << c.name;
            EXPECT_EQ (summary->decoded->frames, c.framesShown) << c.name;
        }
    }
}

TEST (DamagedRecording, TheGraphLoaderCommitsAndTheWindowStaysResponsive)
{
    for (const auto& c : damagedCases)
    {
        TempFolder t;
        const auto file = damagedFile (t, c);
        PlotsFixture f;
        f.setFile (file);
        // The message thread answers while the loader works, and the loader commits promptly.
        ASSERT_TRUE (waitFor ([&] { return f.commits.load() == 1 && !f.plots->loading; }, 20000)) << c.name;
        onMessageThread (
            [&]
            {
                const auto doc = f.view().document;
                ASSERT_NE (doc, nullptr) << c.name;
                EXPECT_EQ (doc->summary.valid, c.readable) << c.name;
                EXPECT_EQ (doc->summary.frames, c.framesShown) << c.name;
                EXPECT_EQ (doc->svg, nullptr) << c.name;
                EXPECT_EQ (f.view().isInteractive(), c.readable) << c.name;
            });
        // An unreadable recording gets no sheet written for it.
        if (!c.readable)
        {
            EXPECT_FALSE (file.getSiblingFile ("analysis.svg").exists()) << c.name;
        }
        // The next recording loads as usual.
        const auto good = writeHandMadeWav (t.folder.getChildFile ("good.wav"), {2, 16, 48000, 4000, 4000});
        ASSERT_TRUE (f.load (good)) << c.name;
        onMessageThread ([&] { EXPECT_EQ (f.view().document->summary.frames, 1000) << c.name; });
    }
}

TEST (DamagedRecording, AuditionRefusesOrPlaysTheHeldData)
{
    for (const auto& c : damagedCases)
    {
        TempFolder t;
        const auto file = damagedFile (t, c);
        lab::test::HeldMainComponent held;
        held.run (
            [&] (MobileLab& lab)
            {
                lab.recordings.clear();
                lab.auditionBox.clear (juce::dontSendNotification);
                lab.recordings.add (file);
                lab.auditionBox.addItem (file.getFileName(), 1);
                lab.auditionBox.setSelectedId (1, juce::dontSendNotification);
                lab.statusLabel.setText ({}, juce::dontSendNotification);
                lab.toggleAudition();
                if (!c.readable)
                {
                    EXPECT_FALSE (lab.auditioning) << c.name;
                    EXPECT_EQ (lab.statusLabel.getText(), "Cannot decode recording") << c.name;
                }
                else if (lab.auditioning)
                {
                    EXPECT_EQ (lab.auditionLength, c.framesShown) << c.name;
                }
                else
                {
                    EXPECT_TRUE (lab.statusLabel.getText().isNotEmpty()) << c.name; // no output device
                }
            });
        // Let the audio thread play a few blocks, then stop: the device lock is free.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        ASSERT_TRUE (waitFor (
            [&]
            {
                held.lab->stopPlayback();
                return !held.lab->auditioning;
            },
            5000))
            << c.name;
    }
}

} // namespace
