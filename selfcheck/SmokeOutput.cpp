/*
 * Prints a self-check's outcome and ends the application, and renders, stores and compares
 * component images. The three ending functions print first, flushed by std::endl, and then ask
 * JUCE to quit. Quitting only requests the end of the message loop, so each function returns and
 * its caller must stop by itself. Preview writing runs from snapshot to PNG file, and a false
 * result becomes an exception only in the component variant.
 */
#include "selfcheck/SmokeOutput.h"
#include "engine/Json.h"

#include <iostream>

namespace lab
{
void smokeFail (const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::cerr << message.toStdString() << std::endl;
    // Only the program ends: a component hosted without the application (a test) keeps its loop.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        // Set before quit, so the exit code is in place when the message loop ends.
        app->setApplicationReturnValue (1);
        app->quit();
    }
}

void smokePass (const juce::String& line)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::cout << line.toStdString() << std::endl;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->quit();
}

void smokeReport (const juce::String& line, int returnValue)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::cout << line.toStdString() << std::endl;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        app->setApplicationReturnValue (returnValue);
        app->quit();
    }
}

juce::Image smokeSnapshot (juce::Component& component)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

bool writePreviewPng (const juce::Image& image, const juce::File& file)
{
    if (!image.isValid())
        return false;
    juce::FileOutputStream out (file, 16384);
    if (out.failedToOpen())
        return false;
    // The stream appends to an existing file: start over so an older, larger preview leaves no tail.
    if (!out.setPosition (0) || out.truncate().failed())
        return false;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream (image, out))
        return false;
    // The last bytes may still sit in the 16384-byte buffer, so a full disk can show up only at
    // this flush; the status is read after it.
    out.flush();
    return out.getStatus().wasOk();
}

void writeComponentPreview (juce::Component& component, const juce::File& file, const juce::String& failure)
{
    require (writePreviewPng (smokeSnapshot (component), file), failure);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    // Equal sizes were checked above, so each coordinate is valid in both images.
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace lab
