// Plug-in state blobs restored into the built-in plug-ins (a frozen or prepared test's state
// file): lab::Fixture::restoreState applies a blob or refuses it, changing nothing, and
// setStateInformation never crashes. The first byte picks the plug-in.
#include "engine/Fixture.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
std::vector<float> values (lab::Fixture& fixture)
{
    std::vector<float> out;
    for (auto* parameter : fixture.getParameters())
        out.push_back (parameter->getValue());
    return out;
}

bool sameWithinAStep (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::abs (a[i] - b[i]) <= 1.0e-6f))
            return false;
    return true;
}

lab::Fixture& fixture (int which)
{
    static std::unique_ptr<lab::Fixture> fixtures[4];
    static const char* const ids[] = {"builtin:synth", "builtin:gain", "builtin:click", "builtin:dropout"};
    if (fixtures[which] == nullptr)
    {
        lab::fuzz::initialiseJuce();
        fixtures[which] = std::make_unique<lab::Fixture> (ids[which]);
        fixtures[which]->prepareToPlay (48000.0, 64);
    }
    return *fixtures[which];
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    for (int i = 0; i < 4; ++i)
        (void)fixture (i);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto& plugin = fixture (data[0] % 4);
    // Exact-size copy, so that any read past the blob is caught.
    std::vector<uint8_t> blob (data + 1, data + size);

    const auto before = values (plugin);
    const auto refusal = plugin.restoreState (blob.empty() ? nullptr : blob.data(), static_cast<int> (blob.size()));
    const auto after = values (plugin);
    if (refusal.isNotEmpty() && before != after)
        __builtin_trap(); // a refused blob changes nothing
    for (const auto value : after)
        if (!(value >= 0.0f && value <= 1.0f))
            __builtin_trap();

    plugin.setStateInformation (blob.empty() ? nullptr : blob.data(), static_cast<int> (blob.size()));

    // The state it writes must restore. Within a float step: the framework's parameter maps a
    // normalised value to its range and back, which need not give the same float again.
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    if (plugin.restoreState (state.getData(), static_cast<int> (state.getSize())).isNotEmpty() ||
        !sameWithinAStep (values (plugin), after))
        __builtin_trap();
    return 0;
}
