// GrammarDocumentWindow: the grammar document's window content. The outline with its append
// button on the left, the inspector on the right, the messages below (hidden and shown again
// by a command), and the document's commands as a "Grammar" menu and a tool bar. It shows the
// version warning once it is on screen.
#pragma once
#include <QWidget>

class GrammarDocument;
class GrammarInfoSheet;
class GrammarInspector;
class GrammarOutlineView;
class AnimatedSplitView;
class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QToolButton;

class GrammarDocumentWindow : public QWidget {
    Q_OBJECT
public:
    explicit GrammarDocumentWindow(GrammarDocument *document, QWidget *parent = nullptr);

    GrammarOutlineView *outline() const { return m_outline; }
    GrammarInspector *inspector() const { return m_inspector; }
    QToolButton *appendButton() const { return m_appendButton; }
    QPlainTextEdit *messageView() const { return m_messages; }
    QAction *action(const QString &name) const;
    QMenu *grammarMenu() const { return m_menu; }
    // Puts the "Grammar" menu into the window's menu bar.
    void addMenuTo(QMenuBar *bar);
    bool messagesHidden() const { return m_messagesHidden; }
    // The properties sheet, made on first use (window-modal).
    GrammarInfoSheet *showInfoSheet(bool newGrammar);
    void exportToGraphViz(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void addStructure();
    void removeSelected();
    void showGrammarInfo();
    void install();
    void emailGrammarAuthor();
    void publish();
    void toggleMessages();
    void showHelp();
    void appendButtonPressed();
    void chooseGraphVizFile();
    void updateActions();
    // The document selects the outline's current row, when it shows another node.
    void showCurrentRow();
    void showVersionWarning();

    GrammarDocument *m_document;
    GrammarOutlineView *m_outline;
    GrammarInspector *m_inspector;
    QToolButton *m_appendButton;
    QPlainTextEdit *m_messages;
    QMenu *m_menu;
    AnimatedSplitView *m_split = nullptr;
    GrammarInfoSheet *m_infoSheet = nullptr;
    bool m_messagesHidden = false;
    int m_shownMessageHeight = 80;
    bool m_shownOnce = false;
};
