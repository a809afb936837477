// GrammarDocument: the document of the grammar editor. It owns one engine grammar with a log
// for its messages, reads grammar files and binary templates, writes grammar files (through
// the engine's safe writer), makes new grammars, and tells its window what to show: the
// structures for the outline, the node under the selection with its inspector page, the help
// anchor and the messages. The engine's change callback becomes signals and the edited mark.
#pragma once
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

#include "dvgrammar.h"
#include "grammar/GrammarArray.h"
#include "grammar/NodeRef.h"
#include "grammarmgr.h"
#include "log.h"
#include "shell/DorvaneDocument.h"
#include "shell/EngineHandle.h"
#include "shell/ScriptDocument.h"

class GrammarNode;
class ScriptRun;
class StructureNode;
class StructureElementNode;
typedef struct _SCRIPT SCRIPT;

extern const QString BinaryTemplateTypeIdentifier; // "bt" files, in any case

class GrammarDocument : public DorvaneDocument, public ScriptDocument {
    Q_OBJECT
public:
    // What the document needs from the user's card and the desktop; the defaults read
    // passwd and $EMAIL.
    struct Services {
        std::function<QString()> fullUserName;
        std::function<QStringList()> ownEmailAddresses;
        // Starts the desktop's mail program ("xdg-email") with arguments; false when it
        // cannot be started.
        std::function<bool(const QStringList &)> startMailProgram;
        std::function<void()> beep;
    };
    static constexpr const char *kMailProgram = "xdg-email";
    // Where publish sends grammars: the setting "MakerMailAddress" (empty: publish is off).
    static QString makerAddress();
    static Services &services();

    static constexpr const char *kWrittenVersion = "1.24";
    enum Tab { NoTab = 0, StructureTab = 1, ElementTab = 2 };

    // The grammar is made with the engine manager of the shared grammar library, which the
    // document holds a reference on; without a library it has no manager and reads nothing.
    explicit GrammarDocument(const QString &type = QString(), QObject *parent = nullptr);
    ~GrammarDocument() override;

    GRAMMAR *grammar() const override { return m_grammar; }
    GrammarArray *grammarArray() { return &m_grammarArray; }
    NodeRef<StructureNode> rootNode() const;
    QStringList structureNames() const;

    // A new grammar: one structure (named, or "Unnamed"), author and address from the user,
    // element appended when given; the info sheet is due.
    void setupEmptyGrammar(const QString &name, STRUCTURE_ELEMENT *element);
    void setFileExtension(const QString &extension);
    void setType(const QString &identifier);
    bool isNewDocument() const { return m_newDocument; }
    void clearNewDocument() { m_newDocument = false; }
    bool hadErrorWhileReading() const { return m_hadErrorWhileReading; }
    QString versionRead() const { return QString::fromLatin1(m_versionRead); }
    // Whether a file of version would warn (its version is newer than the one written).
    static bool versionIsNewer(const QString &version);
    // The warning of the last read, handed over once (to the window, when it shows).
    bool takeVersionWarning();

    // Reading and writing errors: "Grammar couldn't be read" and the reason.
    QString errorDescription() const { return m_errorDescription; }
    QString errorReason() const override { return m_errorReason; }
    QString displayName() const override;

    // Selection: the index path [structure, element, nested element, ...].
    void selectIndexPath(const QList<int> &path);
    GrammarNode *currentGrammarNode() const { return m_currentNode.get(); }
    StructureNode *currentStructureNode() const { return m_currentStructure.get(); }
    StructureElementNode *currentStructureElementNode() const { return m_currentElement.get(); }
    int selectedTab() const { return m_selectedTab; }
    int selectedElementTab() const { return m_selectedElementTab; }
    QString currentHelpAnchor() const { return m_currentHelpAnchor; }

    // A top-level structure named from "new structure"; its row, or -1.
    int addEmptyStructure();
    void addFixedValue();
    void removeFixedValue(int index);

    // Runs a script on a thread of its own (a ScriptRun): a grammar script on the grammar,
    // whose change notices are held until the run has ended and then sent here; other types
    // are evaluated only. What failed is logged once it has ended (scriptEnded() follows).
    // One script of the document runs at a time.
    void runScript(SCRIPT *script, int scriptType);
    bool scriptRuns() const { return m_scriptRun != nullptr; }
    // A script chosen in the Scripts menu: Grammar scripts run on this grammar; the others
    // are left to the application.
    bool runScript(Script *script) override;
    RC exportToGraphViz(const QString &path);
    bool emailAuthorEnabled() const;
    bool emailGrammarAuthor();
    bool publish();
    QString installedGrammarPath() const;
    bool canInstall() const;
    bool install();

    QStringList messages() const { return m_messages; }
    void logMessage(LOG_SEVERITY severity, const QString &text);

signals:
    void structuresAboutToChange();
    void structuresChanged();
    void structureNamesChanged();
    void emailAuthorEnabledChanged();
    void grammarChanged(int kind);
    void selectionChanged();
    void selectIndexPathRequested(const QList<int> &path);
    void messagesChanged();
    void versionWarningDue();
    void scriptEnded();

protected:
    RC readFromFile(const QString &path) override;
    RC writeToFile(const QString &path) override;
    QWidget *makeCentralWidget() override;

private:
    static RC changeCallback(GRAMMAR *grammar, GRAMMAR_CHANGE_DATA *change, void *context);
    static RC writeMessage(void *record, const LOG_POS *position, const char *tag,
                           const char *text, LOG_SEVERITY severity, int number, bool retained);
    void changeDone();
    void releaseGrammar();
    void unregisterGrammar();
    RC readGrammarOrTemplate(const QString &path);
    RC readGrammarFile(const QString &path, GRAMMAR **grammar);
    // After a read that replaced the grammar: the open files that used previous take the new one.
    void moveFilesToGrammar(const GRAMMAR *previous);
    void tellLibraryOfSave(const QString &path);
    bool buildEmptyGrammar(GRAMMAR *grammar, const QString &name, STRUCTURE_ELEMENT *element);
    RC attachGrammar(GRAMMAR *grammar);
    RC readBinaryTemplate(const QString &path, GRAMMAR *grammar);
    void fail(const QString &description, const QString &reason);
    // The mail to address, with the file attachment when one is given; an address that is
    // not one mailbox beeps, a mail program that does not start alerts.
    bool openMail(const QString &address, const QString &subject, const QString &body,
                  const QString &attachment = QString());

    EngineHandle<GRAMMARMANAGER *, GrammarManagerDestroy> m_grammarManager; // null: no library
    GRAMMAR *m_grammar = nullptr; // one reference
    EngineHandle<LOG *, LogDestroy> m_log;
    EngineHandle<LOGSRC *, LogSrcDestroy> m_logSource;
    EngineHandle<LOGDEST *, LogDestDestroy> m_logDestination;
    GrammarArray m_grammarArray;
    std::unique_ptr<ScriptRun> m_scriptRun;
    bool m_scriptHoldsNotices = false; // the run's grammar script may change the grammar
    NodeRef<GrammarNode> m_currentNode;
    NodeRef<StructureNode> m_currentStructure;
    NodeRef<StructureElementNode> m_currentElement;
    int m_selectedTab = NoTab;
    int m_selectedElementTab = 0;
    QString m_currentHelpAnchor = QStringLiteral("Quilvar_GrammarDocument");
    bool m_newDocument = false;
    bool m_hadErrorWhileReading = false;
    bool m_versionWarningDue = false;
    char m_versionRead[20] = {};
    QString m_errorDescription, m_errorReason;
    QStringList m_messages;
};
