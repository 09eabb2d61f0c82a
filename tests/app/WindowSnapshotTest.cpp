// The real main window under a display (xvfb-run): first size, a PNG picture of it, quitting with
// overlays open, and the program's own clean exit.
#include "AppTestSupport.h"
#include "app/DisplayCheck.h"
#include "app/LabApplication.h"
#include "app/PluginWindow.h"
#include "tests/support/TestProcessor.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they are
// written in; it has to stand in the test body itself, before any window is made. An unset DISPLAY
// skips the test, but one that is set and can't be opened fails it.
#define KELP_NEED_DISPLAY()                                                                                            \
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())                                           \
        GTEST_SKIP() << "needs a display: DISPLAY is not set";                                                         \
    ASSERT_TRUE (lab::missingDisplayReason().isEmpty()) << lab::missingDisplayReason()

namespace
{
// Never meant to supply an application: the tests build their own, and only the presence of this
// factory function matters.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

// Like the standalone program, so that the framework installs its X error handlers on connecting.
const bool standalone = []
{
    // JUCE treats a process as a standalone application when this pointer is set. The initialiser
    // runs before main, and so before a test can open the display connection.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    return true;
}();

// Counts pixels with a brightness above 0.6, as a sign that text was drawn. The palette background
// 0xff23283c has a brightness of 60 / 255, about 0.24, so an empty label counts 0.
int lightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int lit = 0;
    // Clipping keeps the pixel reads inside the image; an area wholly outside it gives 0.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            lit += image.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    return lit;
}

class SilentProcessor final : public lab::test::TestProcessor
{
public:
    SilentProcessor()
    {
        // The processor takes ownership of the parameter, so nothing here deletes it.
        addParameter (new juce::AudioParameterFloat (juce::ParameterID{"level", 1}, "Level", 0.0f, 1.0f, 0.5f));
    }
    const juce::String getName() const override { return "Silent"; }
};

TEST (WindowSnapshot, FirstSizePictureAndQuitWithOverlaysOpen)
{
    KELP_NEED_DISPLAY();
    ASSERT_TRUE (standalone);
    lab::test::onMessageThread (
        []
        {
            lab::LabApplication app;
            // Called by hand, since no framework start-up creates this application object; the
            // matching shutdown call comes at the end of the test.
            app.initialise ("");
            ASSERT_NE (app.mainWindow, nullptr);
            auto& window = *app.mainWindow;
            const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
            ASSERT_NE (display, nullptr);
            const auto first = lab::LabApplication::firstWindowSize (display->userArea);
            ASSERT_NE (window.mainComponent, nullptr);
            auto& lab = *window.mainComponent;
            // The expected size is that of the content, not of the window around it.
            EXPECT_EQ (lab.getWidth(), first.x);
            EXPECT_EQ (lab.getHeight(), first.y);
            EXPECT_EQ (window.getName(), "KELP Tool v1.0");

            // A resize by the user (through the window's constrainer) honours the limits.
            auto* constrainer = window.getConstrainer();
            ASSERT_NE (constrainer, nullptr);
            struct Resize
            {
                int w, h, expectedW, expectedH;
            };
            // Each row is a requested size and the size after limiting: 100 x 100 is raised to 360
            // x 480, 5000 x 5000 is cut to 4096 x 4096, and 800 x 600 passes unchanged.
            const Resize resizes[] = {{100, 100, 360, 480}, {5000, 5000, 4096, 4096}, {800, 600, 800, 600}};
            for (const auto& r : resizes)
            {
                // The flags stand for the top, left, bottom and right edges, so this acts like a
                // drag of the bottom right corner.
                constrainer->setBoundsForComponent (&window, window.getBounds().withSize (r.w, r.h), false, false, true,
                                                    true);
                EXPECT_EQ (window.getWidth(), r.expectedW) << r.w;
                EXPECT_EQ (window.getHeight(), r.expectedH) << r.h;
            }
            window.setSize (first.x, first.y);

            for (const auto& size : {juce::Point<int> (1200, 880), juce::Point<int> (393, 852)})
            {
                lab.setSize (size.x, size.y);
                const auto image = lab.createComponentSnapshot (lab.getLocalBounds());
                const auto file =
                    juce::File (KELP_BINARY_DIR).getChildFile ("window-snapshot-" + juce::String (size.x) + ".png");
                // JUCE's file stream appends to an existing file, so a picture left by an earlier
                // run would stay in front of the new one and be read back instead.
                file.deleteFile();
                {
                    // The inner scope closes the stream, which flushes its buffer, before the file
                    // is read again.
                    juce::FileOutputStream out (file);
                    ASSERT_TRUE (out.openedOk());
                    juce::PNGImageFormat().writeImageToStream (image, out);
                }
                const auto reread = juce::ImageFileFormat::loadFrom (file);
                ASSERT_TRUE (reread.isValid());
                EXPECT_EQ (reread.getWidth(), size.x);
                // The pixel in the bottom row near the left edge is expected to show bare
                // background; an exact match also shows that colour and opacity survive the PNG
                // round trip.
                EXPECT_EQ (reread.getPixelAt (1, size.y - 1).getARGB(), 0xff23283cu); // palette background
                // The title and the Run button carry visible text.
                EXPECT_GT (lightPixels (reread, lab.titleLabel.getBounds()), 20) << size.x;
                EXPECT_GT (lightPixels (reread, lab.statusLabel.getBounds()), 20) << size.x;
            }

            // Quitting while the About overlay and an editor window are open.
            lab.liveProcessor = std::make_unique<SilentProcessor>();
            lab.liveTarget = "builtin:synth";
            // The main component owns the processor through liveProcessor, and the editor only
            // refers to it, so the editor has to go first when everything is torn down.
            lab.showEditor (*lab.liveProcessor);
            lab.showAboutWindow ({});
            ASSERT_NE (lab.pluginWindow, nullptr);
            ASSERT_NE (lab.aboutOverlay, nullptr);
            // The references window and lab must not be used after this call, because shutdown
            // destroys the objects behind them.
            app.shutdown();
            EXPECT_EQ (app.mainWindow, nullptr);
        });
    // Runs messages still queued after the application is gone, so that a late callback into a
    // destroyed object would surface within this test.
    lab::test::pumpMessages (30);
}

TEST (WindowSnapshot, ProgramQuitsCleanlyWithZero)
{
    KELP_NEED_DISPLAY();
    // Goes up two directories from the test binary: from <build>/tests/binary, for instance, to
    // <build>/app/KELP.
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                             .getParentDirectory()
                             .getParentDirectory()
                             .getChildFile ("app/KELP");
    if (!program.existsAsFile())
        GTEST_SKIP() << "the KELP program is not built: " << program.getFullPathName();

    // Built before the fork, so the child has little left to do before it becomes the program.
    const auto path = program.getFullPathName().toStdString();
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Under the sanitizer build, lilv (inside JUCE's LV2 host) leaks at exit, which would replace
        // the program's own return value; only that value is checked here.
        setenv ("ASAN_OPTIONS", "detect_leaks=0", 1);
        execl (path.c_str(), path.c_str(), static_cast<char*> (nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit (127);
    }
    juce::Thread::sleep (2000); // let the window come up
    int status = 0;
    // With WNOHANG, 0 means the child is still running. A program that crashed at start, or a
    // failed execl with its 127, is caught here.
    ASSERT_EQ (waitpid (child, &status, WNOHANG), 0) << "the program ended on its own";
    kill (child, SIGINT); // the framework turns an interrupt into an orderly quit
    pid_t ended = 0;
    // Polls for at most 100 x 50 ms, about 5 seconds, so a program that hangs can't block the test
    // run.
    for (int i = 0; i < 100 && ended == 0; ++i)
    {
        juce::Thread::sleep (50);
        ended = waitpid (child, &status, WNOHANG);
    }
    if (ended == 0)
    {
        // SIGKILL can't be caught, so the blocking wait that follows returns and reaps the child
        // before the test fails.
        kill (child, SIGKILL);
        waitpid (child, &status, 0);
        FAIL() << "the program did not quit";
    }
    // The exit status has a meaning only after a normal exit; a program ended by a signal fails
    // here.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
}
} // namespace
