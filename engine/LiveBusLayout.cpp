/*
 * Builds a ranked list of main input and output pairs and offers them to the plug-in until one is
 * accepted. A pair is tried first with the extra buses disabled, then with those buses as they
 * are. When the plug-in refuses them all, it keeps its own layout and the result depends on
 * whether that has any output.
 */
#include "engine/LiveBusLayout.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lab::detail
{

bool negotiateLiveBusLayout (juce::AudioProcessor& processor, int outputChannels)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (processor.isMidiEffect())
        return true;

    const auto start = processor.getBusesLayout();
    if (start.outputBuses.isEmpty())
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto preferred = outputChannels == 1 ? mono : stereo;
    const auto other = outputChannels == 1 ? stereo : mono;
    const bool hasInputs = !start.inputBuses.isEmpty();

    std::vector<std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> candidates;
    // A main input that starts disabled is kept so in the first tries, before layouts that would
    // enable it.
    if (hasInputs && start.getMainInputChannelSet().isDisabled())
    {
        candidates.emplace_back (juce::AudioChannelSet::disabled(), preferred);
        candidates.emplace_back (juce::AudioChannelSet::disabled(), other);
    }
    candidates.emplace_back (preferred, preferred);
    candidates.emplace_back (mono, preferred);
    candidates.emplace_back (other, other);
    candidates.emplace_back (preferred, other);

    std::vector<juce::AudioProcessor::BusesLayout> tried;
    for (const auto& [input, output] : candidates)
    {
        for (const bool disableExtraBuses : {true, false})
        {
            auto layout = processor.getBusesLayout();
            if (hasInputs)
                layout.inputBuses.getReference (0) = input;
            layout.outputBuses.getReference (0) = output;
            if (disableExtraBuses)
            {
                for (int i = 1; i < layout.inputBuses.size(); ++i)
                    layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
                for (int i = 1; i < layout.outputBuses.size(); ++i)
                    layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();
            }

            // Different pairs can give equal layouts: for one output, preferred is mono, so the
            // first two pairs are both mono to mono.
            if (std::find (tried.begin(), tried.end(), layout) != tried.end())
                continue;
            tried.push_back (layout);

            if (layout == processor.getBusesLayout())
            {
                if (layout.getMainOutputChannels() > 0)
                    return true;
                continue;
            }
            if (processor.setBusesLayout (layout))
                return true;
        }
    }

    // A plug-in fixed at six outputs, for example, still passes here; the player copies as many
    // channels as the device has.
    return processor.getTotalNumOutputChannels() > 0;
}

} // namespace lab::detail
