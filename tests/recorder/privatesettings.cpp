#include <QSettings>
#include <QTemporaryDir>

namespace {

// The recorder plug-in keeps the product each streaming recorder last ran as in the program's
// settings. Every test process that runs recorders keeps those settings (and the host's) in a
// folder of its own, made before main() runs and removed at the end: never the user's, never
// another run's or another test's.
struct PrivateSettings
{
    PrivateSettings()
    {
        if (!folder.isValid())
            qFatal("no folder for the test's settings");
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, folder.path());
    }
    QTemporaryDir folder;
};

const PrivateSettings privateSettings;

} // namespace
