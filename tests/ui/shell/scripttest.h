// Helpers of the script suites: a Scripts folder of the test's own with script files written
// into it, grammars with scripts read from files, documents that stand in for the file and
// grammar documents, and the shared services the script classes post to.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "dvgrammar.h"
#include "shell/AppNotifications.h"
#include "shell/DorvaneDocument.h"
#include "shell/EngineString.h"
#include "shell/GrowlController.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/QuilvarDocumentController.h"
#include "shell/Script.h"
#include "shell/ScriptDocument.h"
#include "shell/ScriptManager.h"
#include "structurereader.h"
#include "uitest.h"

// The text of a script file.
inline QByteArray scriptFileText(const QString &name, const char *type, const char *language,
                                 const QString &source)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<script name=\"%1\" "
                          "type=\"%2\"><source language=\"%3\">%4</source></script>\n")
        .arg(name.toHtmlEscaped(), QLatin1String(type), QLatin1String(language),
             source.toHtmlEscaped())
        .toUtf8();
}

inline QString writeTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One notice sink that keeps "title|text" of every notice.
class RecordingNotices : public NotificationSink {
public:
    void deliver(const QString &title, const QString &text, const QString &) override
    {
        notices.append(title + QLatin1Char('|') + text);
    }
    QStringList notices;
};

// The shared services the script classes use, installed for the test's lifetime.
struct ScriptServices {
    ScriptServices() : growl(&sink)
    {
        AppNotifications::setShared(&hub);
        GrowlController::setShared(&growl);
    }
    ~ScriptServices()
    {
        GrowlController::setShared(nullptr);
        AppNotifications::setShared(nullptr);
    }
    AppNotifications hub;
    RecordingNotices sink;
    GrowlController growl;
};

// A grammar read from a file the test writes: one structure "File" with a byte, and the
// scripts given as <script> elements.
class GrammarWithScripts {
public:
    explicit GrammarWithScripts(const QString &name, const QString &scripts = QString())
    {
        const QString text =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gfmt version=\"1.24\">"
                           "<grammar name=\"%1\" start=\"id:1\"><scripts>%2</scripts>"
                           "<structure name=\"File\" id=\"1\"><number name=\"byte\" id=\"2\" "
                           "type=\"integer\" length=\"1\"/></structure></grammar></gfmt>\n")
                .arg(name, scripts);
        const QString path = writeTestFile(m_folder.filePath(QStringLiteral("test.grammar")), text.toUtf8());
        EXPECT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
        EngineString enginePath = EngineString::fromQString(path);
        EXPECT_EQ(GrammarReadFromFile(grammar, nullptr, enginePath.handle(), nullptr, false), 0);
    }
    ~GrammarWithScripts() { EXPECT_EQ(GrammarDestroy(grammar), 0); }
    GrammarWithScripts(const GrammarWithScripts &) = delete;
    GrammarWithScripts &operator=(const GrammarWithScripts &) = delete;

    GRAMMAR *grammar = nullptr;

private:
    QTemporaryDir m_folder;
};

inline QString grammarScript(const QString &name, const char *type, int id)
{
    return QStringLiteral("<script name=\"%1\" type=\"%2\" id=\"%3\"><source language=\"Lua\">"
                          "function init() end</source></script>")
        .arg(name, QLatin1String(type))
        .arg(id);
}

// Stands in for the file and grammar documents: a type, a grammar, a selection, and the
// scripts it was asked to run (it runs the types it is given).
class ScriptHostDocument : public DorvaneDocument, public ScriptDocument {
public:
    ScriptHostDocument(const QString &type, GRAMMAR *grammar, QList<SCRIPT_TYPE> handled = {})
        : DorvaneDocument(type), m_grammar(grammar), m_handled(std::move(handled))
    {
    }
    GRAMMAR *grammar() const override { return m_grammar; }
    bool hasSelection() const override { return selection; }
    bool runScript(Script *script) override
    {
        if (!m_handled.contains(script->type()))
            return false;
        ran.append(script->name());
        return true;
    }

    bool selection = false;
    QStringList ran;

private:
    GRAMMAR *m_grammar;
    QList<SCRIPT_TYPE> m_handled;
};

// What a Scripts menu works in: settings of its own, the application delegate, the document
// controller and a script manager over a Scripts folder of its own. Documents still open at
// the end are closed first.
class ScriptMenuSpine {
public:
    explicit ScriptMenuSpine(const ShellHooks &hooks = ShellHooks()) : m_previous(Settings::shared())
    {
        Settings::setShared(settings.settings.get());
        delegate = std::make_unique<QuilvarApplicationDelegate>(*settings.settings, hooks, &notices);
        documents = std::make_unique<QuilvarDocumentController>(*settings.settings);
        manager = std::make_unique<ScriptManager>(documents.get(), folder.path());
    }
    ~ScriptMenuSpine()
    {
        for (DorvaneDocument *document : documents->documents()) {
            documents->removeDocument(document);
            delete document;
        }
        manager.reset();
        documents.reset();
        delegate.reset();
        Settings::setShared(m_previous);
    }
    ScriptMenuSpine(const ScriptMenuSpine &) = delete;
    ScriptMenuSpine &operator=(const ScriptMenuSpine &) = delete;

    TestSettings settings;
    RecordingNotices notices;
    QTemporaryDir folder;
    std::unique_ptr<QuilvarApplicationDelegate> delegate;
    std::unique_ptr<QuilvarDocumentController> documents;
    std::unique_ptr<ScriptManager> manager;

private:
    Settings *m_previous;
};
