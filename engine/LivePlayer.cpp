/*
 * Runs one plug-in on the audio device while its format may change at any moment. A processor is
 * either published, and so played by the audio callback, or parked until the device has a usable
 * format. Device starts and setProcessor both take it down under the lock, prepare it outside the
 * lock, and publish it only if the format has not changed meanwhile. Device stops park it and
 * arrange its release. Keyboard and MIDI input messages meet in the collector, which the audio
 * callback empties into the block it hands to the plug-in.
 */
#include "engine/LivePlayer.h"

#include "engine/LiveBusLayout.h"
#include "engine/PluginFailure.h"

#include <algorithm>
#include <exception>

namespace lab::detail
{

namespace
{

void clearOutputs (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    if (outputs == nullptr)
        return;
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
}

// For places where a failing release must neither escape into a device thread nor replace the
// prepare failure being reported.
void releaseQuietly (juce::AudioProcessor& processor) noexcept
{
    try
    {
        processor.releaseResources();
    }
    catch (...)
    {
    }
}

} // namespace

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> LivePlayer::LivePlayHead::getPosition() const
{
    std::int64_t samples = 0;
    double seconds = 0.0;
    std::uint64_t hostNs = 0;
    bool hostKnown = false;

    // An odd count means a write is under way, and a count that moved from 4 to 6 means the values
    // may be mixed; both cases try again. The limit of 16 keeps a reader from spinning without
    // end, at the price of then returning whatever was read last, or zeros.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const int before = sequence.load();
        if ((before & 1) != 0)
            continue;
        samples = timeInSamples.load();
        seconds = timeInSeconds.load();
        hostNs = hostTimeNs.load();
        hostKnown = hasHostTime.load();
        if (sequence.load() == before)
            break;
    }

    juce::AudioPlayHead::PositionInfo info;
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (seconds);
    if (hostKnown)
        info.setHostTimeNs (hostNs);
    info.setIsPlaying (false);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}

// The count is odd between the two increments and even again afterwards. This works for one writer
// at a time, which holding the player's lock ensures.
void LivePlayer::LivePlayHead::write (std::int64_t samples, double seconds, std::uint64_t hostNs,
                                      bool hostKnown) noexcept
{
    // Sequentially consistent throughout, so a reader that sees the same even count before and after
    // its reads saw no write in between.
    sequence.fetch_add (1);
    timeInSamples.store (samples);
    timeInSeconds.store (seconds);
    hostTimeNs.store (hostNs);
    hasHostTime.store (hostKnown);
    sequence.fetch_add (1);
}

//==============================================================================
LivePlayer::LivePlayer()
{
    collector.ensureStorageAllocated (collectorBytes);
    self = this;
}

juce::String LivePlayer::status() const
{
    const juce::ScopedLock sl (lock);
    return problem;
}

// Whoever clears pendingRelease under the lock does the release, so a stop leads to one release
// even when the queued call, setProcessor and a device start compete for it. The pointer is merely
// compared until it matches, since the queued call may arrive after the processor was replaced.
void LivePlayer::releasePending (juce::AudioProcessor* processor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool release = false;
    {
        const juce::ScopedLock sl (lock);
        if (processor != nullptr && pendingRelease == processor)
        {
            pendingRelease = nullptr;
            release = true;
        }
    }
    if (release)
        releaseQuietly (*processor);
}

LivePlayer::~LivePlayer() = default;

// Call with the lock held. Forgets the parked processor too, so callers copy the pointers first. A
// device stop uses resetToUnpreparedLocked instead, because it has just parked the plug-in.
void LivePlayer::clearPublishedLocked() noexcept
{
    parked = nullptr;
    resetToUnpreparedLocked();
}

void LivePlayer::resetToUnpreparedLocked() noexcept
{
    published = nullptr;
    ready = false;
    preparedRate = 0.0;
    preparedBlock = 0;
    samplesPlayed = 0;
    playHead.reset();
}

void LivePlayer::removeOwnPlayHead (juce::AudioProcessor& processor)
{
    // A play head that someone else has installed since then is left in place.
    if (processor.getPlayHead() == &playHead)
        processor.setPlayHead (nullptr);
}

juce::String LivePlayer::setProcessor (juce::AudioProcessor* processor)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::AudioProcessor* old = nullptr;
    juce::AudioProcessor* formerOwner = nullptr;
    bool wasReady = false;
    double rate = 0.0;
    int block = 0, inputs = 0, outputs = 0;
    bool valid = false;
    AudioWorkgroup group;
    {
        // Once this block ends, the audio callback can no longer reach the old processor: it holds
        // the same lock for its whole run and finds nothing published afterwards. That is what
        // allows the release below to happen outside the lock.
        const juce::ScopedLock sl (lock);
        old = published != nullptr ? published : parked;
        wasReady = ready;
        clearPublishedLocked();
        problem.clear();
        bufferChannels = mainInputs = mainOutputs = 0;
        // Setting the same processor again keeps our play head and its ownership. The next
        // preparation then finds a play head present and installs none, so ownership cleared here
        // would be lost.
        if (processor != playHeadOwner)
        {
            formerOwner = playHeadOwner;
            playHeadOwner = nullptr;
        }
        rate = deviceRate;
        block = deviceBlock;
        inputs = deviceInputs;
        outputs = deviceOutputs;
        valid = deviceValid;
        group = workgroup;
    }

    if (formerOwner != nullptr)
        removeOwnPlayHead (*formerOwner);
    // Covers a plug-in whose device stopped on another thread. That stop also cleared ready, so
    // the release below does not run a second time for it.
    releasePending (old);
    if (old != nullptr && wasReady)
        PluginFailure::guard (PluginFailure::Step::release, [&] { old->releaseResources(); });

    if (processor == nullptr)
        return {};

    // With no usable format there is nothing to prepare for; the next audioDeviceAboutToStart
    // picks the parked processor up.
    if (!valid || block < 1 || rate <= 0.0)
    {
        const juce::ScopedLock sl (lock);
        parked = processor;
        return {};
    }
    return prepareAndPublish (*processor, rate, block, inputs, outputs, group);
}

juce::String LivePlayer::prepareAndPublish (juce::AudioProcessor& processor, double rate, int blockSize, int inputs,
                                            int outputs, const AudioWorkgroup& workgroupToUse)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto group = workgroupToUse;
    // Makes at most three attempts, numbered 0 to 2, each with the format read after the previous
    // one was overtaken. A refusal ends the loop at once, and so does a processor parked for a
    // stopped device, which leaves changed false.
    for (int attempt = 0;; ++attempt)
    {
        bool changed = false;
        const auto refusal = prepareAndPublishOnce (processor, rate, blockSize, inputs, outputs, group, changed);
        if (refusal.isNotEmpty() || !changed)
            return refusal;

        // The device changed format while the plug-in was being prepared, and its start skipped
        // the plug-in, which was not yet published: prepare it again for the format now running.
        if (attempt == 2)
            return "The audio device kept changing format while the plug-in was being prepared.";
        const juce::ScopedLock sl (lock);
        rate = deviceRate;
        blockSize = deviceBlock;
        inputs = deviceInputs;
        outputs = deviceOutputs;
        group = workgroup;
    }
}

juce::String LivePlayer::prepareAndPublishOnce (juce::AudioProcessor& processor, double rate, int blockSize, int inputs,
                                                int outputs, const AudioWorkgroup& workgroupToUse, bool& changed)
{
    changed = false;
    processor.setNonRealtime (false);
    if (!negotiateLiveBusLayout (processor, outputs))
        return "The plug-in could not configure an active audio output bus.";
    if (!processor.isMidiEffect() && processor.getTotalNumOutputChannels() < 1)
        return "The plug-in has no active audio output channels.";

    // processBlock works in place, so the buffer needs room for the larger side: one input and two
    // outputs give two channels. These totals span all buses, while the main bus counts below
    // limit what is copied from and to the device.
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const int inputsOfMainBus = processor.getBusCount (true) > 0 ? processor.getChannelCountOfBus (true, 0) : 0;
    const int outputsOfMainBus = processor.getBusCount (false) > 0 ? processor.getChannelCountOfBus (false, 0) : 0;

    // Nothing is published while we get here, so the audio thread does not touch these buffers.
    scratch.setSize (channels, blockSize, false, true, false);
    blockMidi.ensureSize (midiBytes);
    chunkMidi.ensureSize (midiBytes);

    bool installed = false;
    // A play head supplied by someone else is respected. The installed flag remembers whether the
    // failure paths below have one of ours to take away.
    if (processor.getPlayHead() == nullptr)
    {
        processor.setPlayHead (&playHead);
        installed = true;
    }

    if (workgroupToUse.isValid())
        workgroupToUse.passTo (processor);
    // Set before prepareToPlay, so that a plug-in asking for its sample rate or block size in
    // there gets the new values.
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.setProcessingPrecision (juce::AudioProcessor::singlePrecision);

    // The caller's message names the step; a failure without text (or no std::exception) is named.
    const auto thrown =
        PluginFailure::attempt (PluginFailure::Step::prepare, [&] { processor.prepareToPlay (rate, blockSize); });
    // Undoes the partial preparation before throwing. From setProcessor the exception reaches the
    // caller; from a device start it ends up as the status text.
    if (thrown.isNotEmpty())
    {
        if (installed)
            removeOwnPlayHead (processor);
        releaseQuietly (processor);
        throw std::runtime_error (thrown.toStdString());
    }

    {
        const juce::ScopedLock sl (lock);
        // Comparing and publishing under one lock leaves no gap for the device to change format
        // between them. A plug-in prepared for 256 samples is thus not published to a device now
        // running 512.
        if (deviceValid && deviceRate == rate && deviceBlock == blockSize && deviceInputs == inputs &&
            deviceOutputs == outputs)
        {
            published = &processor;
            ready = true;
            preparedRate = rate;
            preparedBlock = blockSize;
            bufferChannels = channels;
            mainInputs = inputsOfMainBus;
            mainOutputs = outputsOfMainBus;
            samplesPlayed = 0;
            if (installed)
                playHeadOwner = &processor;
            return {};
        }
    }

    // The device changed format while the plug-in was being prepared. A stopped device gets it
    // parked, so that its next start prepares it; a running one has the caller prepare it again.
    if (installed)
        removeOwnPlayHead (processor);
    PluginFailure::guard (PluginFailure::Step::release, [&] { processor.releaseResources(); });
    // The device may have stopped or started again since the comparison above, so its state is
    // read afresh to choose between another attempt and parking.
    const juce::ScopedLock sl (lock);
    if (deviceValid && deviceBlock > 0 && deviceRate > 0.0)
        changed = true;
    else if (published == nullptr)
        parked = &processor;
    return {};
}

//==============================================================================
void LivePlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Moves the current processor to the format of the starting device: takes it down, releases it
    // if it is still prepared, then prepares it again on the calling thread.
    if (device == nullptr)
        return;

    const double rate = device->getCurrentSampleRate();
    const int block = device->getCurrentBufferSizeSamples();
    const int inputs = device->getActiveInputChannels().countNumberOfSetBits();
    const int outputs = device->getActiveOutputChannels().countNumberOfSetBits();
    const auto group = AudioWorkgroup::of (device);

    juce::AudioProcessor* processor = nullptr;
    bool wasReady = false;
    {
        const juce::ScopedLock sl (lock);
        processor = published != nullptr ? published : parked;
        wasReady = ready;
        // Taking the plug-in down and storing the new format happen together, so a preparation
        // under way on another thread sees the mismatch when it comes to publish.
        clearPublishedLocked();
        deviceRate = rate;
        deviceBlock = block;
        deviceInputs = inputs;
        deviceOutputs = outputs;
        workgroup = group;
        deviceValid = rate > 0.0 && block > 0;
    }

    // Still ready means no stop notification came before this start. After a stop, ready is false
    // and the release is done or pending.
    if (processor != nullptr && wasReady)
        releaseQuietly (*processor);
    // A pending release is carried out here on the message thread. On another thread it is
    // cancelled instead, and the queued call then finds nothing to do.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        releasePending (processor);
    }
    else
    {
        // Prepared again before the message thread got to it: that release must not happen now.
        const juce::ScopedLock sl (lock);
        if (pendingRelease == processor)
            pendingRelease = nullptr;
    }

    juce::String failure;
    if (rate > 0.0)
    {
        // The collector needs a rate above 0 before blocks can be taken from it, and resetting
        // drops messages left from the earlier run. It happens even without a processor, because
        // setProcessor does not reset it later.
        collector.reset (rate);
        if (processor != nullptr && block > 0)
        {
            // A device start has no caller to hand an exception to, so every failure becomes text
            // for status().
            try
            {
                failure = prepareAndPublish (*processor, rate, block, inputs, outputs, group);
            }
            catch (const std::exception& e)
            {
                failure = e.what();
            }
            catch (...)
            {
                failure = "unknown failure";
            }
            if (failure.isEmpty())
            {
                const juce::ScopedLock sl (lock);
                problem.clear();
                return;
            }
        }
    }

    if (processor != nullptr)
    {
        const juce::ScopedLock sl (lock);
        // After a failure, or with no usable format, the processor is kept so that the next device
        // start tries again.
        if (published == nullptr)
            parked = processor;
        if (failure.isNotEmpty())
            problem = "The plug-in could not be prepared for the audio device (" + juce::String (rate) + " Hz, " +
                      juce::String (block) + " samples): " + failure;
    }
}

void LivePlayer::audioDeviceStopped()
{
    juce::AudioProcessor* processor = nullptr;
    bool wasReady = false;
    {
        const juce::ScopedLock sl (lock);
        if (published != nullptr)
        {
            processor = published;
            wasReady = ready;
            // Parked first, because the reset below clears published but leaves parked alone; the
            // next start finds the plug-in there.
            parked = published;
        }
        resetToUnpreparedLocked();
        // Also stops a preparation still running elsewhere from publishing: it sees an invalid
        // device and parks its processor.
        deviceValid = false;
        deviceRate = 0.0;
        deviceBlock = deviceInputs = deviceOutputs = 0;
        workgroup = {};
    }

    if (processor == nullptr || !wasReady)
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        releaseQuietly (*processor);
        return;
    }

    // A JACK server shutdown stops the device from JACK's own thread: the plug-in is released on
    // the message thread, unless it has been released or replaced there by then.
    {
        const juce::ScopedLock sl (lock);
        pendingRelease = processor;
    }
    // The player may be gone when the message thread gets to this, and the weak reference is then
    // null.
    juce::MessageManager::callAsync (
        [weak = self, processor]
        {
            if (auto* player = weak.get())
                player->releasePending (processor);
        });
}

void LivePlayer::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3 || message.isSysEx())
        return;
    collector.addMessageToQueue (message);
}

//==============================================================================
void LivePlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                   int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext& context)
{
    const juce::ScopedNoDenormals noDenormals;
    if (numSamples <= 0)
        return;

    // Held to the end of the callback, so setProcessor and the device notifications cannot take
    // the processor down in the middle of a block.
    const juce::ScopedTryLock playerLock (lock);
    if (!playerLock.isLocked() || published == nullptr || !ready || preparedBlock <= 0 || preparedRate <= 0.0)
    {
        clearOutputs (outputs, numOutputs, numSamples);
        return;
    }

    auto& processor = *published;
    // The framework's own lock against processing while the plug-in is being changed or suspended.
    // It is tried rather than waited for, like the player's lock.
    const juce::ScopedTryLock processorLock (processor.getCallbackLock());
    if (!processorLock.isLocked() || processor.isSuspended())
    {
        clearOutputs (outputs, numOutputs, numSamples);
        return;
    }

    // Taken only after the checks above, so messages arriving during a silent callback stay in the
    // collector for a later one.
    blockMidi.clear();
    collector.removeNextBlockOfMessages (blockMidi, numSamples);

    // A time whose highest bit is set turns negative as a signed number and counts as unknown.
    const bool hostKnown = context.hostTimeNs != nullptr && static_cast<std::int64_t> (*context.hostTimeNs) >= 0;
    const bool spreadMono = processor.getTotalNumOutputChannels() == 1 && numOutputs >= 2;
    const int inputCopies = std::min (bufferChannels, mainInputs);
    // A stereo plug-in on six device outputs gives 2: the first two are copied and the other four
    // cleared. A mono one on two outputs gives 1, and spreadMono fills the second.
    const int outputCopies = std::min (std::min (bufferChannels, mainOutputs), numOutputs);

    try
    {
        // The device may deliver more samples than the plug-in was prepared for. With 1000 samples
        // and a prepared block of 512, the chunks are 512 samples at offset 0 and 488 at offset
        // 512.
        for (int offset = 0; offset < numSamples; offset += preparedBlock)
        {
            const int length = std::min (preparedBlock, numSamples - offset);
            // The last argument forbids needless reallocation. A chunk is never longer than the
            // block reserved during preparation, so this just adjusts the size.
            scratch.setSize (bufferChannels, length, false, false, true);

            // A single device input, such as one microphone, feeds all channels of the main input,
            // so a stereo plug-in hears it on both sides.
            if (numInputs == 1 && inputs != nullptr && inputs[0] != nullptr)
            {
                for (int c = 0; c < inputCopies; ++c)
                    scratch.copyFrom (c, 0, inputs[0] + offset, length);
            }
            else
            {
                for (int c = 0; c < inputCopies; ++c)
                {
                    if (inputs != nullptr && c < numInputs && inputs[c] != nullptr)
                        scratch.copyFrom (c, 0, inputs[c] + offset, length);
                    else
                        scratch.clear (c, 0, length);
                }
            }
            // Channels beyond the main input, such as further buses or outputs without an input,
            // would otherwise still hold the previous chunk's result.
            for (int c = inputCopies; c < bufferChannels; ++c)
                scratch.clear (c, 0, length);

            const bool first = offset == 0;
            // The host time belongs to the start of the callback, so later chunks report none. The
            // position counts from publishing: 24000 samples at 48000 Hz are 0.5 seconds.
            playHead.write (samplesPlayed, static_cast<double> (samplesPlayed) / preparedRate,
                            first && hostKnown ? *context.hostTimeNs : 0, first && hostKnown);

            juce::MidiBuffer* midi = &blockMidi;
            // A callback that fits one chunk passes blockMidi directly. Otherwise events are
            // copied with positions relative to their chunk: one at 600 lands at 88 in the chunk
            // starting at 512.
            if (numSamples > preparedBlock)
            {
                chunkMidi.clear();
                for (auto it = blockMidi.findNextSamplePosition (offset); it != blockMidi.cend(); ++it)
                {
                    const auto event = *it;
                    // Events are in time order, so the first one past this chunk ends the search;
                    // the next chunk finds it from its own offset.
                    if (event.samplePosition >= offset + length)
                        break;
                    chunkMidi.addEvent (event.data, event.numBytes, event.samplePosition - offset);
                }
                midi = &chunkMidi;
            }

            processor.processBlock (scratch, *midi);
            samplesPlayed += length;

            // Without output pointers the plug-in has still been run, so its MIDI and play
            // position keep advancing.
            if (outputs == nullptr)
                continue;
            for (int c = 0; c < outputCopies; ++c)
                if (outputs[c] != nullptr)
                    juce::FloatVectorOperations::copy (outputs[c] + offset, scratch.getReadPointer (c), length);
            for (int c = std::max (outputCopies, 0); c < numOutputs; ++c)
            {
                if (outputs[c] == nullptr)
                    continue;
                // A mono plug-in is heard on every further device output, not just the first; with
                // more plug-in channels, the surplus device outputs are silent.
                if (spreadMono && bufferChannels > 0)
                    juce::FloatVectorOperations::copy (outputs[c] + offset, scratch.getReadPointer (0), length);
                else
                    juce::FloatVectorOperations::clear (outputs[c] + offset, length);
            }
        }
    }
    catch (...)
    {
        // A plug-in's exception must not leave the device thread; this callback plays silence.
        clearOutputs (outputs, numOutputs, numSamples);
    }
}

} // namespace lab::detail
