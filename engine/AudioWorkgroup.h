// The audio workgroup of a device, as a plug-in played live is given it.
//
// The framework version used here has no workgroup type, and no Linux device has a workgroup: this
// small stand-in keeps the live player's hand-over in place and is never valid on this platform.
// Plain value; any thread.
#pragma once

namespace juce
{
class AudioIODevice;
class AudioProcessor;
} // namespace juce

namespace lab
{

struct AudioWorkgroup
{
    bool valid = false; // the device provided a workgroup

    bool isValid() const noexcept { return valid; }

    // The workgroup a device provides; none on this platform.
    static AudioWorkgroup of (juce::AudioIODevice*) noexcept { return {}; }

    // Hands a valid workgroup to a processor; a platform without workgroups has nothing to hand over.
    void passTo (juce::AudioProcessor&) const noexcept {}
};

} // namespace lab
