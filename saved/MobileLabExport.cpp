// MobileLab: the evidence ZIP of the active run folder (packed on the worker slot) and revealing files in
// the file manager. Message thread unless said.
#include "app/ExternalLauncher.h"
#include "app/MobileLab.h"
#include "engine/Json.h"
#include "engine/PluginTargets.h"
#include "saved/PathSlug.h"

namespace lab
{
void MobileLab::shareFiles (const juce::Array<juce::URL>& files)
{
    if (!files.isEmpty())
        ui::ExternalLauncher::revealInFileManager (files.getFirst().getLocalFile());
}

void MobileLab::shareFiles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto id = auditionBox.getSelectedId();
    if (id < 1 || id > recordings.size())
        return;
    shareFiles (juce::Array<juce::URL>{juce::URL (recordings[id - 1])});
}

juce::String MobileLab::exportZipName (const juce::File& folder, const juce::var& report)
{
    const auto slug = sanitizePathSlug (pluginDisplayNameFromReport (report, ""), 26);
    const auto name = folder.getFileName();
    if (slug != "plugin" && !name.containsIgnoreCase (slug))
        return slug + "-" + name + ".zip";
    return name + ".zip";
}

// Worker thread: touches no member. Returns the error text, empty on success.
juce::String MobileLab::writeEvidenceZip (const juce::File& folder, const juce::File& zip)
{
    try
    {
        require (zip.getParentDirectory().createDirectory().wasOk(), "Cannot create export folder");
        zip.deleteFile();
        juce::FileOutputStream out (zip, 32768);
        require (out.openedOk(), "Cannot create ZIP");
        juce::ZipFile::Builder builder;
        for (const auto& file :
             folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::yes))
            builder.addFile (file, 6, file.getRelativePathFrom (folder).replaceCharacter ('\\', '/'));
        require (builder.writeToStream (out, nullptr), "Cannot write evidence ZIP");
        out.flush();
        require (out.getStatus().wasOk(), "Cannot finalise ZIP");
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

void MobileLab::exportBundle()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (runState != RunState::Idle || !runFolder.isDirectory())
        return;
    stopLivePlayback();
    stopPlayback();
    if (worker.joinable())
        worker.join();
    runState = RunState::Exporting;
    updateEnabled();
    statusLabel.setText ("Preparing evidence ZIP...", juce::dontSendNotification);
    const auto zip = storage().getChildFile ("exports").getChildFile (exportZipName (runFolder, activeReport));
    juce::Component::SafePointer<MobileLab> self (this);
    worker = std::thread (
        [self, folder = runFolder, zip]
        {
            const auto error = writeEvidenceZip (folder, zip);
            juce::MessageManager::callAsync (
                [self, zip, error]
                {
                    if (self == nullptr)
                        return;
                    if (self->worker.joinable())
                        self->worker.join();
                    self->runState = RunState::Idle;
                    self->updateEnabled();
                    if (error.isNotEmpty())
                    {
                        self->statusLabel.setText (error, juce::dontSendNotification);
                        return;
                    }
                    self->statusLabel.setText ("Evidence ZIP ready", juce::dontSendNotification);
                    shareFiles (juce::Array<juce::URL>{juce::URL (zip)});
                });
        });
}
} // namespace lab
