// MobileLab: the self-check dispatcher. No self-check mode exists in this build yet: a requested
// mode fails at once with a message on standard error and return value 1.
#include "app/MobileLab.h"

#include <iostream>

namespace lab
{
struct MobileLab::SavedSmokeRunner
{
};

void MobileLab::smokeTest (const juce::String& mode)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::cerr << "Unknown self-check mode: " << mode.toStdString() << std::endl;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (1);
        app->quit();
    }
}
} // namespace lab
