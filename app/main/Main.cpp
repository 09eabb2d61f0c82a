// Entry point of the KELP application.
#include "app/DisplayCheck.h"
#include "app/LabApplication.h"

#include <iostream>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    // JUCE calls this through createInstance and owns the returned object.
    return new lab::LabApplication();
}

int main (int argc, char* argv[])
{
    // Checked before JUCE starts, so a missing display ends in a message and exit code 1.
    if (const auto reason = lab::missingDisplayReason(); reason.isNotEmpty())
    {
        std::cerr << "KELP needs a graphical display (" << reason.toStdString() << ")." << std::endl;
        return 1;
    }
    // Must be set before JUCE's main runs, which creates the application through it.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
