// GrammarDocumentWindow: the grammar document's window content. The outline with its append
// button on the left, the inspector on the right, the messages below, and a tool bar of the
// document's commands. It shows the version warning once it is on screen.
#pragma once
#include <QWidget>

class GrammarDocument;
class GrammarInfoSheet;
class GrammarInspector;
class GrammarOutlineView;
class QAction;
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
    // The properties sheet, made on first use (window-modal).
    GrammarInfoSheet *showInfoSheet(bool newGrammar);
    void exportToGraphViz(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QAction *addCommand(const QString &name, const QString &text, const QKeySequence &keys,
                        void (GrammarDocumentWindow::*slot)());
    void appendButtonPressed();
    void chooseGraphVizFile();
    void updateActions();
    void showVersionWarning();

    GrammarDocument *m_document;
    GrammarOutlineView *m_outline;
    GrammarInspector *m_inspector;
    QToolButton *m_appendButton;
    QPlainTextEdit *m_messages;
    GrammarInfoSheet *m_infoSheet = nullptr;
    bool m_shownOnce = false;
};
