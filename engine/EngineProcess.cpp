/*
 * Renders a pass callback by callback: process() cuts each callback into sub-blocks at automation
 * and tempo changes, fills the input, runs the processors in series or in parallel, and stores the
 * dry input and the mix in captures. The frame cursor and the next-event indices persist between
 * callbacks and move forward, so the event lists must already be sorted by sample. The audio
 * device callbacks wrap process() and turn exceptions, rate mismatches and device failures into a
 * stop reason and the done flag.
 */
#include "engine/Engine.h"

#include "engine/EngineDetail.h"
#include "telemetry/Performance.h"
#include "telemetry/TestTrace.h"

#include <algorithm>
#include <cmath>

// Everything in this file runs on the processing thread: no locks, no allocation, no waiting.
namespace lab
{

namespace
{

void recordSpan (telemetry::TestTrace& trace, const char* name, std::int64_t startUs, std::int64_t endUs,
                 std::uint64_t tid, std::int32_t argument) noexcept
{
    // A negative duration is recorded as 0.
    trace.record (name, telemetry::Span, startUs, std::max<std::int64_t> (0, endUs - startUs), tid, 0, argument);
}

void recordMark (telemetry::TestTrace& trace, const char* name, std::uint64_t tid, std::int64_t sample) noexcept
{
    // A mark is a span of zero length, stamped with the time of delivery; the planned sample
    // travels as the argument.
    trace.record (name, telemetry::Span, telemetry::steadyMicros(), 0, tid, 0, static_cast<std::int32_t> (sample));
}

} // namespace

void Engine::process (float* const* outputs, int numOutputs, const float* const* inputs, int numInputs, int numFrames)
{
    auto* const tracer = trace.get();
    std::int64_t entryUs = 0;
    std::uint64_t tid = 0;
    if (tracer != nullptr)
    {
        entryUs = telemetry::steadyMicros();
        tid = performance::currentThreadId();
    }

    const double t0 = engine_detail::steadyMilliseconds();
    Timing timing;
    timing.sample = frameCursor;
    timing.frames = numFrames;
    // A lastCallbackMs of 0 means no earlier callback, so the first gap is reported as 0.
    timing.arrivalGapMs = lastCallbackMs != 0.0 ? t0 - lastCallbackMs : 0.0;
    lastCallbackMs = t0;

    // Clearing first means that an early return, disabled monitoring or frames past the end of the
    // pass leave silence.
    if (outputs != nullptr)
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr && numFrames > 0)
                juce::FloatVectorOperations::clear (outputs[c], numFrames);

    // A released engine has no processors left to run.
    if (done.load() || stopRequested.load() || processorsReleased)
    {
        // A stop request becomes done here, and the call leaves no timing entry.
        done.exchange (true);
        return;
    }

    // offset counts frames within this callback, while frameCursor counts them over the whole
    // pass.
    int offset = 0;
    while (frameCursor < totalFrames && offset < numFrames)
    {
        // Changes due at or before the cursor are applied before the sub-block that starts there
        // is processed; several at one sample follow list order.
        while (nextAutomation < automation.size() && automation[nextAutomation].sample <= frameCursor)
        {
            const auto& change = automation[nextAutomation++];
            if (change.parameter != nullptr)
                change.parameter->setValue (change.value);
            if (tracer != nullptr)
                recordMark (*tracer, "automation_delivered", tid, change.sample);
        }

        const auto& points = timeline->points;
        // Passing a tempo point changes nothing here but the index, which then bounds the next
        // sub-block.
        while (nextTempoPoint < points.size() && points[nextTempoPoint].sample <= frameCursor)
        {
            if (tracer != nullptr)
                recordMark (*tracer, "tempo_delivered", tid, points[nextTempoPoint].sample);
            ++nextTempoPoint;
        }

        // Changes due now have been consumed, so the next one lies at least one frame ahead and
        // the cut cannot reduce the span to zero. With a block size of 512, a callback of 480
        // frames and a change at sample 100, the sub-blocks are 100 and 380 frames.
        std::int64_t span = std::min<std::int64_t> ({blockSize, numFrames - offset, totalFrames - frameCursor});
        if (nextAutomation < automation.size())
            span = std::min (span, automation[nextAutomation].sample - frameCursor);
        if (nextTempoPoint < points.size())
            span = std::min (span, points[nextTempoPoint].sample - frameCursor);
        const int n = static_cast<int> (span);
        const int at = static_cast<int> (frameCursor); // captures are bounded to 32,000,000 frames

        fillInput (inputs, numInputs, offset, n);

        // Taken before any processor runs, at the same index as the wet capture, so the two line
        // up frame for frame.
        for (int c = 0; c < 2; ++c)
            dryCapture.copyFrom (c, at, inputBlock, c, 0, n);

        // Set before processBlock, so a reader of the timeline during that call sees the first
        // frame of this sub-block.
        timeline->position = frameCursor;
        mixBlock.clear (0, n);

        const std::int64_t windowEnd = frameCursor + n;
        // Events at the very end of the capture (the end-of-stimulus releases when there is no
        // tail) go into the last block at its last frame rather than being lost.
        const bool lastWindow = windowEnd >= totalFrames;
        // The events from nextMidi up to j belong to this sub-block. nextMidi stays put until
        // every instance has read them.
        size_t j = nextMidi;
        while (j < midiEvents.size() && (midiEvents[j].sample < windowEnd || lastWindow))
            ++j;
        if (tracer != nullptr)
            for (size_t e = nextMidi; e < j; ++e)
                recordMark (*tracer, "midi_delivered", tid, midiEvents[e].sample);

        for (size_t k = 0; k < instances.size(); ++k)
        {
            auto& instance = instances[k];
            auto& processor = *instance.processor;
            const int channels = instance.buffer.getNumChannels();

            // JUCE only keeps up to 31 referring channel pointers without allocating; a wider
            // instance processes its own buffer, shrunk in place to the sub-block.
            const bool wide = channels >= 32;
            if (wide)
                instance.buffer.setSize (channels, n, false, false, true);
            // Only what the input copy below does not overwrite needs clearing, and only this sub-block.
            const int inputChannels = processor.getTotalNumInputChannels();
            // Processing is in place, so channels past the first two still hold the previous
            // sub-block's output unless cleared.
            const int copiedChannels = std::min (inputChannels, 2);
            if (!instance.buffer.hasBeenCleared())
                for (int c = copiedChannels; c < channels; ++c)
                    instance.buffer.clear (c, 0, n);

            if (inputChannels > 0)
            {
                // In series, the first instance reads the input and each later one reads the mix
                // left by the instance before it.
                const auto& source = serial && k > 0 ? mixBlock : inputBlock;
                for (int c = 0; c < std::min (inputChannels, 2); ++c)
                {
                    if (source.hasBeenCleared())
                        instance.buffer.clear (c, 0, n);
                    else
                        instance.buffer.copyFrom (c, 0, source, c, 0, n);
                }
            }

            instance.midi.clear();
            for (size_t e = nextMidi; e < j; ++e)
            {
                const auto& event = midiEvents[e];
                if (event.sample < frameCursor)
                    continue;
                // Channel 0 accepts everything. A message without a channel, such as SysEx,
                // reports channel 0 and so reaches only those instances. The position is capped at
                // the last frame: an event at sample 1000 in a final block of 40 frames from 960
                // moves from 40 to 39.
                if (instance.midiChannel == 0 || event.message.getChannel() == instance.midiChannel)
                    instance.midi.addEvent (
                        event.message, static_cast<int> (std::min<std::int64_t> (event.sample - frameCursor, n - 1)));
            }

            // The view shares the instance's memory but is n frames long, so the results can be
            // read from instance.buffer afterwards.
            auto& block = wide ? instance.buffer : instance.view;
            if (wide)
                instance.buffer.setNotClear();
            else
                instance.view.setDataToReferTo (instance.buffer.getArrayOfWritePointers(), channels, n);

            const std::int64_t startUs = tracer != nullptr ? telemetry::steadyMicros() : 0;
            const double startMs = engine_detail::steadyMilliseconds();
            processor.processBlock (block, instance.midi);
            const double elapsedMs = engine_detail::steadyMilliseconds() - startMs;
            // Summed over the callback's sub-blocks. Instances beyond the array's size run without
            // being timed.
            if (k < timing.instanceMs.size())
                timing.instanceMs[k] += elapsedMs;
            if (tracer != nullptr)
                recordSpan (*tracer, "plugin_process", startUs, telemetry::steadyMicros(), tid, static_cast<int> (k));

            const int outputChannels = processor.getTotalNumOutputChannels();
            // A mono processor feeds both sides from channel 0; other selections are capped at the
            // last channel the buffer has.
            const int left = std::min (outputChannels == 1 ? 0 : outputLeft, channels - 1);
            const int right = std::min (outputChannels == 1 ? 0 : outputRight, channels - 1);
            const float* leftData = instance.buffer.getReadPointer (left);
            const float* rightData = instance.buffer.getReadPointer (right);
            // In series each output replaces the mix and becomes the next input, so the gains
            // multiply along the chain. In parallel the scaled outputs add up.
            if (serial)
            {
                mixBlock.copyFrom (0, 0, leftData, n, instance.gain);
                mixBlock.copyFrom (1, 0, rightData, n, instance.gain);
            }
            else
            {
                mixBlock.addFrom (0, 0, leftData, n, instance.gain);
                mixBlock.addFrom (1, 0, rightData, n, instance.gain);
            }
        }

        for (int c = 0; c < 2; ++c)
            capture.copyFrom (c, at, mixBlock, c, 0, n);

        // At most the first two device channels receive the mix; the others keep the silence
        // written at the start.
        if (outputs != nullptr && monitor)
            for (int c = 0; c < std::min (numOutputs, 2); ++c)
                if (outputs[c] != nullptr)
                    juce::FloatVectorOperations::copy (outputs[c] + offset, mixBlock.getReadPointer (c), n);

        nextMidi = j;
        frameCursor += n;
        offset += n;
    }

    timing.callbackMs = engine_detail::steadyMilliseconds() - t0;
    // Pushing within the reserved capacity avoids an allocation on this thread. A full list is
    // reported as stop reason 2.
    if (timings.size() < timings.capacity())
        timings.push_back (timing);
    else
        stopReason.exchange (2);

    if (tracer != nullptr)
        recordSpan (*tracer, live ? "audio_callback" : "offline_block", entryUs, telemetry::steadyMicros(), tid,
                    numFrames);

    // Stored after the captures are written, so the published count covers finished frames; done
    // follows it.
    publishedFrames.store (frameCursor);
    if (frameCursor >= totalFrames)
        done.exchange (true);
}

// Each side takes its frames from the live input, the file at equal rate, or the file resampled,
// in that order. Whatever the chosen source does not write becomes silence.
void Engine::fillInput (const float* const* inputs, int numInputs, int offset, int frames)
{
    // Only the frames no source writes need clearing; a clear block is all zeros already.
    const bool wasClear = inputBlock.hasBeenCleared();
    // The flag must be read before this call and dropped before writing through raw pointers.
    inputBlock.setNotClear();

    for (int side = 0; side < 2; ++side)
    {
        const int channel = side == 0 ? inputLeft : inputRight;
        float* destination = inputBlock.getWritePointer (side);
        int written = 0;

        if (liveInput && inputs != nullptr && channel < numInputs && inputs[channel] != nullptr)
        {
            const float* source = inputs[channel] + offset;
            // Live input is muted from durationSamples on, so the tail receives silence.
            for (int i = 0; i < frames; ++i)
                destination[i] = frameCursor + i < durationSamples ? source[i] : 0.0f;
            written = frames;
        }
        else if (fileSource && channel < sourceAudio.getNumChannels() && sourceSampleRate == sampleRate)
        {
            // Same rate: the frames are the file's own samples, no interpolation needed.
            const std::int64_t end = std::min<std::int64_t> (
                {frameCursor + frames, durationSamples, static_cast<std::int64_t> (sourceAudio.getNumSamples())});
            // Past the end of the file or the stimulus, end is not beyond the cursor and nothing
            // is copied.
            if (end > frameCursor)
            {
                written = static_cast<int> (end - frameCursor);
                juce::FloatVectorOperations::copy (
                    destination, sourceAudio.getReadPointer (channel, static_cast<int> (frameCursor)), written);
            }
        }
        else if (fileSource && channel < sourceAudio.getNumChannels())
        {
            const float* source = sourceAudio.getReadPointer (channel);
            const std::int64_t length = sourceAudio.getNumSamples();
            for (; written < frames; ++written)
            {
                const std::int64_t frame = frameCursor + written;
                if (frame >= durationSamples)
                    break;
                // Derived from the absolute frame, so sub-block boundaries cause no drift. From
                // 44100 to 48000 Hz, frame 100 maps to 91.875: one eighth of sample 91 plus seven
                // eighths of sample 92.
                const double position = static_cast<double> (frame) * sourceSampleRate / sampleRate;
                const double whole = std::floor (position);
                const auto index = static_cast<std::int64_t> (whole);
                if (index >= length)
                    break;
                // The last sample has no successor and is blended with itself.
                const auto next = index + 1 < length ? index + 1 : length - 1;
                const double fraction = position - whole;
                destination[written] = static_cast<float> (static_cast<double> (source[index]) * (1.0 - fraction) +
                                                           static_cast<double> (source[next]) * fraction);
            }
        }

        // If the block was clear on entry, the unwritten frames are already zero.
        if (!wasClear && written < frames)
            juce::FloatVectorOperations::clear (destination + written, frames - written);
    }
}

void Engine::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                               float* const* outputChannelData, int numOutputChannels, int numSamples,
                                               const juce::AudioIODeviceCallbackContext&)
{
    try
    {
        const juce::ScopedNoDenormals noDenormals;
        process (outputChannelData, numOutputChannels, inputChannelData, numInputChannels, numSamples);
    }
    catch (...)
    {
        // Exceptions must not escape into the device's thread. The outputs are cleared again
        // because process() may have filled part of them.
        stopReason.exchange (1);
        done.exchange (true);
        if (outputChannelData != nullptr && numSamples > 0)
            for (int c = 0; c < numOutputChannels; ++c)
                if (outputChannelData[c] != nullptr)
                    juce::FloatVectorOperations::clear (outputChannelData[c], numSamples);
    }
}

void Engine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Event positions and captures are counted at sampleRate, so a device at another rate ends the
    // pass. The tolerance absorbs small differences in the reported rate.
    if (device != nullptr && std::abs (device->getCurrentSampleRate() - sampleRate) > 0.1)
    {
        stopReason.exchange (3);
        done.exchange (true);
    }
}

void Engine::audioDeviceStopped()
{
    // A stop counts as a failure only after frames have been published and before the pass is
    // done; a stop after completion is normal.
    if (!done.load() && publishedFrames.load() > 0)
    {
        stopReason.exchange (3);
        done.exchange (true);
    }
}

void Engine::audioDeviceError (const juce::String&)
{
    // A device error ends the pass even before the first frame, unlike a plain stop.
    stopReason.exchange (3);
    done.exchange (true);
}

} // namespace lab
