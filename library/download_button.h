#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gui
{
// The export protocol shared by the stage's download action and the favourites browser: it
// claims a fresh destination, runs the owner's export into it and reports a finished file.
// It draws nothing itself.
class DownloadButton : public juce::Component
{
public:
    struct DownloadContext
    {
        juce::String fileName;
        juce::File destination;
        bool alreadyDownloaded = false;
    };

    using ExportAction = std::function<void (const juce::File&, std::function<void (bool)>)>;

    void setDownloadContextProvider (std::function<DownloadContext()> provider) { contextProvider = std::move (provider); }
    void setExportAction (ExportAction action) { exportAction = std::move (action); }
    void setDownloadCompleteCallback (std::function<void (const DownloadContext&)> callback) { onComplete = std::move (callback); }
    // Called with the claimed destination when an export did not produce a file.
    void setDownloadFailedCallback (std::function<void (const DownloadContext&)> callback) { onFailed = std::move (callback); }

    void setDownloaded (bool downloaded) { downloadedFlag = downloaded; }
    bool isDownloaded() const { return downloadedFlag; }

    void triggerDownload();
    void executeDownload (const DownloadContext& context);

private:
    std::function<DownloadContext()> contextProvider;
    ExportAction exportAction;
    std::function<void (const DownloadContext&)> onComplete, onFailed;
    bool downloadedFlag = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DownloadButton)
};
} // namespace gui
