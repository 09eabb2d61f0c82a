// Helpers for the live tests: a real JACK server reached through the framework's JACK device type,
// a JACK loopback that routes the device's own outputs back into its inputs (so what the device
// played can be measured where it arrives), an input meter, and a scriptable device for tests that
// drive the callbacks themselves.
#pragma once

#include "tests/support/MessageThread.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lab::test
{

inline bool jackSkipped()
{
    const char* skip = std::getenv ("KELP_SKIP_JACK");
    return skip != nullptr && juce::String (skip).trim() == "1";
}

inline bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

// The few libjack functions the tests need, loaded the way the framework loads them.
struct JackLibrary
{
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_free) release = nullptr;
    decltype (&::jack_connect) connect = nullptr;

    static const JackLibrary& get()
    {
        static const JackLibrary library;
        return library;
    }

    bool loaded() const
    {
        return clientOpen != nullptr && clientClose != nullptr && getPorts != nullptr && release != nullptr &&
               connect != nullptr;
    }

private:
    JackLibrary()
    {
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            return;
        clientOpen = reinterpret_cast<decltype (clientOpen)> (dlsym (handle, "jack_client_open"));
        clientClose = reinterpret_cast<decltype (clientClose)> (dlsym (handle, "jack_client_close"));
        getPorts = reinterpret_cast<decltype (getPorts)> (dlsym (handle, "jack_get_ports"));
        release = reinterpret_cast<decltype (release)> (dlsym (handle, "jack_free"));
        connect = reinterpret_cast<decltype (connect)> (dlsym (handle, "jack_connect"));
    }
};

// A JACK client of the test itself, used to inspect and connect ports; never activated.
class JackHelperClient
{
public:
    JackHelperClient()
    {
        const auto& jack = JackLibrary::get();
        if (!jack.loaded())
            return;
        const auto name =
            "kelp-test-" + juce::String (static_cast<int> (getpid())) + "-" + juce::String (counter().fetch_add (1));
        client = jack.clientOpen (name.toRawUTF8(), static_cast<jack_options_t> (JackNoStartServer | JackUseExactName),
                                  nullptr);
    }
    ~JackHelperClient()
    {
        if (client != nullptr)
            JackLibrary::get().clientClose (client);
    }
    JackHelperClient (const JackHelperClient&) = delete;
    JackHelperClient& operator= (const JackHelperClient&) = delete;

    bool connected() const { return client != nullptr; }

    // The JACK clients of framework devices (every process's), by name.
    juce::StringArray deviceClients() const
    {
        const auto& jack = JackLibrary::get();
        juce::StringArray names;
        if (client == nullptr)
            return names;
        if (const char** ports = jack.getPorts (client, "^JUCEJack.*:out_1$", nullptr, JackPortIsOutput))
        {
            for (const char** port = ports; *port != nullptr; ++port)
                names.addIfNotAlreadyThere (juce::String (*port).upToLastOccurrenceOf (":", false, false));
            jack.release (ports);
        }
        return names;
    }

    // Routes a device client's outputs 1..channels back into its inputs of the same number.
    juce::String loop (const juce::String& deviceClient, int channels) const
    {
        if (client == nullptr || deviceClient.isEmpty())
            return "No JACK device client to loop back";
        for (int c = 1; c <= channels; ++c)
        {
            const auto from = deviceClient + ":out_" + juce::String (c);
            const auto to = deviceClient + ":in_" + juce::String (c);
            const int error = JackLibrary::get().connect (client, from.toRawUTF8(), to.toRawUTF8());
            if (error != 0 && error != EEXIST)
                return "Cannot connect " + from + " to " + to;
        }
        return {};
    }

private:
    static std::atomic<int>& counter()
    {
        static std::atomic<int> next{0};
        return next;
    }

    jack_client_t* client = nullptr;
};

// Starts a dummy-backend JACK server under the given name, its output discarded; its process id, or
// -1 when it could not be started.
inline pid_t spawnDummyJackServer (const juce::String& name)
{
    std::vector<std::string> args{"jackd", "-n", name.toStdString(), "--no-realtime", "-d", "dummy", "-r", "48000",
                                  "-p",    "256"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back (arg.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp (&pid, "jackd", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// The server every JACK test and the programs it starts reach: JACK_DEFAULT_SERVER (the test
// script starts one of the run's own under that name), else JACK's own default.
inline juce::String defaultJackServerName()
{
    const char* name = std::getenv ("JACK_DEFAULT_SERVER");
    return name != nullptr && *name != 0 ? juce::String::fromUTF8 (name) : juce::String ("default");
}

// Empty when the default server answers, starting it once (dummy backend) when it does not; else why not.
inline juce::String ensureJackServer()
{
    if (!JackLibrary::get().loaded())
        return "libjack could not be loaded";
    if (JackHelperClient().connected())
        return {};
    const auto name = defaultJackServerName();
    if (spawnDummyJackServer (name) > 0 && waitFor ([] { return JackHelperClient().connected(); }, 10000))
        return {};
    return "No JACK server named \"" + name + "\" could be reached or started (jackd -n " + name +
           " --no-realtime -d dummy -r 48000 -p 256); set KELP_SKIP_JACK=1 to skip the JACK tests";
}

// Runs a message-thread step that opens a framework JACK device and names the JACK client that
// appeared meanwhile: the device's own, unless another process opened one at the same moment, in
// which case the step is undone and tried again. Empty on success, else why not.
inline juce::String trackNewJackClient (const std::function<juce::String()>& openStep,
                                        const std::function<void()>& undoStep, juce::String& clientName)
{
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        JackHelperClient helper;
        const auto before = helper.deviceClients();
        juce::String error;
        onMessageThread ([&] { error = openStep(); });
        if (error.isNotEmpty())
            return error;
        juce::StringArray appeared;
        for (const auto& name : helper.deviceClients())
            if (!before.contains (name))
                appeared.add (name);
        if (appeared.size() == 1)
        {
            clientName = appeared[0];
            return {};
        }
        onMessageThread (undoStep);
        std::this_thread::sleep_for (std::chrono::milliseconds (50 + 37 * attempt));
    }
    return "Cannot tell this process's JACK client from others opened at the same time";
}

// Opens JACK's "system" device on the manager with the given channel counts (message thread inside).
// The framework would silently fall back to another type, so the type is selected and checked.
// clientName, when given, receives the device's JACK client name.
inline juce::String openJackDevice (juce::AudioDeviceManager& manager, int inputs, int outputs,
                                    juce::String* clientName = nullptr)
{
    const auto open = [&manager, inputs, outputs]() -> juce::String
    {
        bool hasJack = false;
        for (auto* type : manager.getAvailableDeviceTypes())
            hasJack = hasJack || type->getTypeName() == "JACK";
        if (!hasJack)
            return "The JACK device type is not available";
        manager.setCurrentAudioDeviceType ("JACK", true);
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = "system";
        setup.outputDeviceName = "system";
        setup.sampleRate = 48000.0;
        setup.bufferSize = 256;
        setup.useDefaultInputChannels = false;
        setup.useDefaultOutputChannels = false;
        setup.inputChannels.clear();
        setup.outputChannels.clear();
        if (inputs > 0)
            setup.inputChannels.setRange (0, inputs, true);
        if (outputs > 0)
            setup.outputChannels.setRange (0, outputs, true);
        auto error = manager.setAudioDeviceSetup (setup, true);
        auto* device = manager.getCurrentAudioDevice();
        if (error.isEmpty() && device == nullptr)
            error = "No device was opened";
        if (error.isEmpty() && device->getTypeName() != "JACK")
            error = "Opened a " + device->getTypeName() + " device instead of JACK";
        return error;
    };
    if (clientName == nullptr)
    {
        juce::String error;
        onMessageThread ([&] { error = open(); });
        return error;
    }
    return trackNewJackClient (
        open, [&manager] { manager.closeAudioDevice(); }, *clientName);
}

inline void closeDevice (juce::AudioDeviceManager& manager)
{
    onMessageThread ([&] { manager.closeAudioDevice(); });
}

// Held for the length of one JACK test: the JACK tests of every test process take turns, since
// many debug clients at once on one dummy-backend server miss its deadlines and stall it. On
// construction it also makes sure a server answers; `problem` says why not.
class JackTestTurn
{
public:
    JackTestTurn()
    {
        // not inherited: a program the test starts must not hold the turn after the test has ended
        fd = ::open ("/tmp/kelp-jack-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (400);
        while (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        problem = ensureJackServer();
    }
    ~JackTestTurn()
    {
        if (fd >= 0)
        {
            ::flock (fd, LOCK_UN);
            ::close (fd);
        }
    }
    JackTestTurn (const JackTestTurn&) = delete;
    JackTestTurn& operator= (const JackTestTurn&) = delete;

    juce::String problem;

private:
    int fd = -1;
};

// Skips the test when KELP_SKIP_JACK=1, else fails it when no JACK server can be used; first line
// of every JACK test.
#define KELP_REQUIRE_JACK()                                                                                            \
    if (::lab::test::jackSkipped())                                                                                    \
    {                                                                                                                  \
        GTEST_SKIP() << "KELP_SKIP_JACK=1";                                                                            \
    }                                                                                                                  \
    const ::lab::test::JackTestTurn kelpJackTurn;                                                                      \
    ASSERT_TRUE (kelpJackTurn.problem.isEmpty()) << kelpJackTurn.problem

// A JACK server of the test's own (dummy backend, its own name), made the process's default server
// while it lives, so that a test can end it under a running device. Stopped by its process id.
class PrivateJackServer
{
public:
    PrivateJackServer()
        : name ("kelp-live-" + juce::String (static_cast<int> (getpid())) + "-" +
                juce::Uuid().toString().substring (0, 8))
    {
        if (const char* previous = std::getenv ("JACK_DEFAULT_SERVER"))
            previousDefault = previous;
        pid = spawnDummyJackServer (name);
        if (pid > 0)
            setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        running = pid > 0 && waitFor ([] { return JackHelperClient().connected(); }, 10000);
    }
    ~PrivateJackServer()
    {
        stop();
        // semaphores the clients of a server that went first leave behind
        for (const auto& file :
             juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack_sem.*_" + name + "_*"))
            file.deleteFile();
        if (previousDefault.isNotEmpty())
            setenv ("JACK_DEFAULT_SERVER", previousDefault.toRawUTF8(), 1);
        else
            unsetenv ("JACK_DEFAULT_SERVER");
    }
    PrivateJackServer (const PrivateJackServer&) = delete;
    PrivateJackServer& operator= (const PrivateJackServer&) = delete;

    // Ends the server as a crash or an administrator would, and waits until its process is gone.
    void stop()
    {
        if (pid <= 0)
            return;
        kill (pid, SIGTERM);
        int status = 0;
        waitpid (pid, &status, 0);
        pid = -1;
    }

    juce::String name;
    bool running = false;

private:
    pid_t pid = -1;
    juce::String previousDefault;
};

// Measures what arrives at the device inputs: the peak since it was last taken, and callbacks seen.
class InputMeter final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        float level = 0.0f;
        for (int c = 0; c < numInputs; ++c)
            if (inputs[c] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    level = std::max (level, std::abs (inputs[c][i]));
        float previous = peak.load();
        while (level > previous && !peak.compare_exchange_weak (previous, level))
        {
        }
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
        ++callbacks;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    // The peak over at least `callbackCount` callbacks from now; -1 when they did not all arrive.
    float peakOver (int callbackCount, int timeoutMs = 30000)
    {
        const int from = callbacks.load();
        peak.store (0.0f);
        if (!waitFor ([&] { return callbacks.load() >= from + callbackCount; }, timeoutMs))
            return -1.0f;
        return peak.exchange (0.0f);
    }

    std::atomic<float> peak{0.0f};
    std::atomic<int> callbacks{0};
};

// A device whose format the test sets and whose callbacks the test drives from its own thread.
class ScriptedDevice final : public juce::AudioIODevice
{
public:
    ScriptedDevice (double rateToUse = 48000.0, int blockToUse = 512, int inputsToUse = 2, int outputsToUse = 2)
        : juce::AudioIODevice ("scripted", "Scripted"), rate (rateToUse), block (blockToUse), inputs (inputsToUse),
          outputs (outputsToUse)
    {
    }

    juce::StringArray getOutputChannelNames() override { return names (outputs); }
    juce::StringArray getInputChannelNames() override { return names (inputs); }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {block}; }
    int getDefaultBufferSize() override { return block; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr || newCallback == callback)
            return;
        stop();
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }
    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return bits (outputs); }
    juce::BigInteger getActiveInputChannels() const override { return bits (inputs); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // Stops and starts again with a new format, as a device does when its settings change.
    void restart (double newRate, int newBlock)
    {
        auto* current = callback;
        stop();
        rate = newRate;
        block = newBlock;
        start (current);
    }

    // One device callback of n samples on the calling thread; buffers are sized ahead by prepareBuffers.
    void render (int n, const juce::AudioIODeviceCallbackContext& context = {})
    {
        if (callback == nullptr)
            return;
        callback->audioDeviceIOCallbackWithContext (inputBuffer.getArrayOfReadPointers(), inputs,
                                                    outputBuffer.getArrayOfWritePointers(), outputs, n, context);
    }
    void prepareBuffers (int maxSamples)
    {
        inputBuffer.setSize (std::max (1, inputs), maxSamples);
        inputBuffer.clear();
        outputBuffer.setSize (std::max (1, outputs), maxSamples);
        outputBuffer.clear();
    }

    double rate;
    int block, inputs, outputs;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;

private:
    static juce::StringArray names (int count)
    {
        juce::StringArray list;
        for (int c = 0; c < count; ++c)
            list.add ("ch " + juce::String (c + 1));
        return list;
    }
    static juce::BigInteger bits (int count)
    {
        juce::BigInteger set;
        if (count > 0)
            set.setRange (0, count, true);
        return set;
    }
};

// A device type with one scripted device, so that an AudioDeviceManager can open it.
class ScriptedDeviceType final : public juce::AudioIODeviceType
{
public:
    ScriptedDeviceType (double rateToUse, int blockToUse, int inputsToUse, int outputsToUse)
        : juce::AudioIODeviceType ("Scripted"), rate (rateToUse), block (blockToUse), inputs (inputsToUse),
          outputs (outputsToUse)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {"scripted"}; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        last = new ScriptedDevice (rate, block, inputs, outputs);
        return last;
    }

    double rate;
    int block, inputs, outputs;
    ScriptedDevice* last = nullptr; // the device the manager opened last (owned by the manager)
};

// Opens a scripted device of this format on the manager; returns it (owned by the manager).
inline ScriptedDevice* openScriptedDevice (juce::AudioDeviceManager& manager, double rate, int block, int inputs,
                                           int outputs)
{
    ScriptedDevice* device = nullptr;
    onMessageThread (
        [&]
        {
            auto type = std::make_unique<ScriptedDeviceType> (rate, block, inputs, outputs);
            auto* raw = type.get();
            manager.addAudioDeviceType (std::move (type));
            manager.setCurrentAudioDeviceType ("Scripted", true);
            auto setup = manager.getAudioDeviceSetup();
            setup.inputDeviceName = setup.outputDeviceName = "scripted";
            setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
            if (manager.setAudioDeviceSetup (setup, true).isEmpty())
                device = raw->last;
        });
    return device;
}

} // namespace lab::test
