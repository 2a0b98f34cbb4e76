/*
 * Reserves a fresh file for a download and runs the owner's export into it. triggerDownload takes
 * a context from the provider, makes sure the folder exists, claims a unique file and hands it to
 * executeDownload. executeDownload calls the export action and counts the result only if a
 * non-empty file exists. Otherwise it releases the claim and calls onFailed; success sets the
 * downloaded flag and calls onComplete.
 */
#include "library/download_button.h"

#include "library/sample_files.h"
#include "processor/app_logger.h"

namespace gui
{
void DownloadButton::triggerDownload()
{
    // Without a provider or an export action, nothing happens and no callback runs.
    if (! contextProvider || ! exportAction)
        return;
    auto context = contextProvider();
    const auto folder = context.destination.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        AppLogger::log (LogLevel::ERROR, "DownloadButton: cannot create the folder " + folder.getFullPathName());
        if (onFailed)
            onFailed (context);
        return;
    }

    // Claimed exclusively: a file that appeared since the name was chosen is never replaced.
    const auto claimed = IO::reserveUniqueDestinationFile (context.destination);
    // An empty File means no file could be claimed.
    if (claimed == juce::File())
    {
        AppLogger::log (LogLevel::ERROR, "DownloadButton: cannot create " + context.destination.getFullPathName());
        if (onFailed)
            onFailed (context);
        return;
    }
    // The claimed name may differ from the one asked for, so the callbacks get the file actually
    // written.
    context.destination = claimed;
    context.fileName = claimed.getFileName();
    executeDownload (context);
}

void DownloadButton::executeDownload (const DownloadContext& context)
{
    if (! exportAction)
        return;
    // The export may answer after the button is gone. The claimed file is still released then, but
    // no callback runs.
    juce::WeakReference<DownloadButton> weak (this);
    exportAction (context.destination, [weak, context] (bool ok) {
        // A true answer alone is not enough: the file must exist and be non-empty.
        const bool written = ok && context.destination.existsAsFile() && context.destination.getSize() > 0;
        if (! written)
            IO::releaseReservedFile (context.destination); // never leave an empty claimed file behind
        auto* self = weak.get();
        if (self == nullptr)
            return;
        if (! written)
        {
            if (self->onFailed)
                self->onFailed (context);
            return;
        }
        self->downloadedFlag = true;
        if (self->onComplete)
            self->onComplete (context);
    });
}
} // namespace gui
