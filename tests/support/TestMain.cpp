// Test entry point: the JUCE message loop runs on the main thread, as in the application,
// while GoogleTest runs on a second thread that hands message-thread work over with
// lab::test::onMessageThread.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <thread>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto* mm = juce::MessageManager::getInstance();

    int result = 1;
    std::thread runner (
        [&]
        {
            result = RUN_ALL_TESTS();
            mm->stopDispatchLoop();
        });
    mm->runDispatchLoop();
    runner.join();
    return result;
}
