// Helpers of the grammar node suites: a grammar read from a file, and a recorder of the
// alerts and beeps the nodes give.
#pragma once
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <QString>
#include <QStringList>

#include "dvgrammar.h"
#include "grammar/UserAlerts.h"
#include "scripts.h"
#include "shell/ScriptManager.h"
#include "shell/EngineString.h"
#include "structurereader.h"

// Installed for its lifetime: every warning as "message|informative", and the beeps.
class AlertRecorder : public UserAlerts {
public:
    AlertRecorder() { UserAlerts::setCurrent(this); }
    ~AlertRecorder() override { UserAlerts::setCurrent(nullptr); }
    void warn(const QString &message, const QString &informative) override
    {
        warnings.append(message + QLatin1Char('|') + informative);
    }
    void beep() override { ++beeps; }

    QStringList warnings;
    int beeps = 0;
};

// A grammar read from a file of tests/data/grammars (or any path), released at the end.
class LoadedGrammar {
public:
    explicit LoadedGrammar(const QString &file)
    {
        const QString path = file.startsWith(QLatin1Char('/'))
                                 ? file
                                 : QStringLiteral(QUILVAR_TEST_DATA "/grammars/") + file;
        EXPECT_EQ(GrammarCreate(&grammar, nullptr, 0), 0);
        EngineString enginePath = EngineString::fromQString(path);
        EXPECT_EQ(GrammarReadFromFile(grammar, nullptr, enginePath.handle(), nullptr, false), 0);
    }
    ~LoadedGrammar() { EXPECT_EQ(GrammarDestroy(grammar), 0); }
    LoadedGrammar(const LoadedGrammar &) = delete;
    LoadedGrammar &operator=(const LoadedGrammar &) = delete;

    HSTRUCTURE structure(const QString &name) const
    {
        EngineString engineName = EngineString::fromQString(name);
        HSTRUCTURE found = nullptr;
        bool exists = false;
        EXPECT_EQ(GrammarQueryNodeByName(grammar, engineName.handle(), &found, &exists), 0);
        return exists ? found : nullptr;
    }

    GRAMMAR *grammar = nullptr;
};

// A Lua script of type Grammar with source (the caller destroys it).
inline SCRIPT *luaGrammarScript(const QString &source)
{
    SCRIPT *script = nullptr;
    EXPECT_EQ(ScriptCreate(&script), 0);
    EngineString text = EngineString::fromQString(source);
    EXPECT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_LUA), 0);
    EXPECT_EQ(ScriptSetSource(script, text.handle()), 0);
    EXPECT_EQ(ScriptSetType(script, SCRIPT_TYPE_GRAMMAR), 0);
    return script;
}

// bmp.grammar of tests/data/grammars written into folder as "newer.grammar" with the version
// 1.25; its path.
inline QString writeNewerGrammar(const QString &folder)
{
    QFile in(QStringLiteral(QUILVAR_TEST_DATA "/grammars/bmp.grammar"));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    text.replace("version=\"1.24\"", "version=\"1.25\"");
    const QString path = folder + QStringLiteral("/newer.grammar");
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    return path;
}

// The shared script library over a fresh folder that holds the sample data-type script (one
// byte, written back) under the name name; the previous library again at the end.
struct DataTypeLibrary {
    QTemporaryDir folder;
    ScriptManager *saved = ScriptManager::shared();
    std::unique_ptr<ScriptManager> manager;
    explicit DataTypeLibrary(const QString &name)
    {
        QFile sample(QStringLiteral(QUILVAR_TEST_DATA "/../../resources/SampleScripts/DataTypeScriptPython.script"));
        EXPECT_TRUE(sample.open(QIODevice::ReadOnly));
        QByteArray text = sample.readAll();
        text.replace("New DataType Script", name.toUtf8());
        QFile out(folder.filePath(QStringLiteral("library.script")));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        manager = std::make_unique<ScriptManager>(nullptr, folder.path());
        ScriptManager::setShared(manager.get());
    }
    ~DataTypeLibrary() { ScriptManager::setShared(saved); }
};
