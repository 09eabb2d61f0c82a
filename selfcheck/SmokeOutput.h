// How a self-check ends and how it writes its preview images. Message thread only: ending quits the
// application, and snapshots paint components.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lab
{
// Writes the message and a line end on standard error, sets return value 1 and quits.
void smokeFail (const juce::String& message);

// Writes the one pass line on standard output and quits with the return value left at 0.
void smokePass (const juce::String& line);

// Writes the one report line on standard output, sets the return value and quits.
void smokeReport (const juce::String& line, int returnValue);

// A snapshot of the component's local bounds at scale 1.0.
juce::Image smokeSnapshot (juce::Component& component);

// Writes the image as PNG, replacing what the file held; false when the file cannot be written.
bool writePreviewPng (const juce::Image& image, const juce::File& file);

// Snapshot and PNG in one; throws std::runtime_error with the message when writing fails.
void writeComponentPreview (juce::Component& component, const juce::File& file, const juce::String& failure);

// True when both images have the same size and every pixel is equal; two empty images are not.
bool sameImage (const juce::Image& a, const juce::Image& b);
} // namespace lab
