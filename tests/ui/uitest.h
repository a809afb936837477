// Helpers of the application's suites: the trace file, a recording log destination,
// settings over a file of the test's own, and screenshots into the build folder.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "shell/AppFolders.h"
#include "shell/Settings.h"

// The process trace file that the start-up made, read from a mark on.
class TraceFileMark {
public:
    TraceFileMark() : m_offset(read().size()) {}
    static QString path() { return QDir::tempPath() + QStringLiteral("/Quilvar.trc"); }
    std::string since() const { return read().substr(std::min(m_offset, read().size())); }

private:
    static std::string read()
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    size_t m_offset;
};

// A log destination that keeps every message handed to it.
class RecordingDestination {
public:
    struct Message {
        std::string tag, text;
        int number;
        LOG_SEVERITY severity;
    };
    RecordingDestination()
    {
        static const LOGDEST_FUNCTIONS functions = {create,  nullptr, write,   nullptr,
                                                    nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(LogDestCreate(&destination, 0, &functions, this), 0);
    }
    ~RecordingDestination() { LogDestDestroy(destination); }
    RecordingDestination(const RecordingDestination &) = delete;
    RecordingDestination &operator=(const RecordingDestination &) = delete;

    bool hasText(const std::string &text) const
    {
        for (const Message &m : messages)
            if (m.text == text)
                return true;
        return false;
    }

    LOGDEST *destination = nullptr;
    std::vector<Message> messages;

private:
    static RC create(void **record, void *context)
    {
        *record = context;
        return 0;
    }
    static RC write(void *record, const LOG_POS *, const char *tag, const char *text,
                    LOG_SEVERITY severity, int number, bool)
    {
        static_cast<RecordingDestination *>(record)->messages.push_back(
            {tag ? tag : "", text, number, severity});
        return 0;
    }
};

// Settings over an INI file in a fresh folder, with the defaults the program ships.
struct TestSettings {
    QTemporaryDir folder;
    QString iniPath = folder.filePath(QStringLiteral("quilvar-pro.ini"));
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(
        iniPath, AppFolders::shareFolder() + QStringLiteral("/UserDefaults"));
};

// Test settings made the shared ones for the scope; the ones before come back at its end.
struct SharedTestSettings : TestSettings {
    Settings *previous = Settings::shared();
    SharedTestSettings() { Settings::setShared(settings.get()); }
    ~SharedTestSettings() { Settings::setShared(previous); }
    SharedTestSettings(const SharedTestSettings &) = delete;
    SharedTestSettings &operator=(const SharedTestSettings &) = delete;
};

// Grabs widget into build/<tree>/screenshots/<name>.png.
inline void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(QUILVAR_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}
