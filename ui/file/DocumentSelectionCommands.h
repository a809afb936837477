// The selection commands of a file document and the pieces of its window that follow the
// selection: "Save selection..." and "Fill selection..." on the selection in progress, the
// go-to field (a toolbar item) and the go-to sheet, the selections table under the hex view
// (as high as up to five of the visible selections, collapsed without one) and the path bar of
// the results that hold the caret. Made once per document window.
#pragma once
#include <QObject>
#include <QPointer>

#include <functional>

#include "dvexpeval.h"
#include "shell/EngineHandle.h"

class AnimatedSplitView;
class CompleteHexView;
class FillSelectionPanelController;
class GoToPositionTextField;
class GotoPositionController;
class PathBar;
class QMainWindow;
class QProgressDialog;
class QWidget;
class ReferenceDocument;
class SelectionSaver;
class SelectionsTableView;

class DocumentSelectionCommands : public QObject {
    Q_OBJECT
public:
    // The save panel (suggested name, message; empty answer: cancelled); tests answer it.
    static std::function<QString(QWidget *window, const QString &name, const QString &message)> &
    chooseSavePath();

    DocumentSelectionCommands(ReferenceDocument &document, QMainWindow *window,
                              CompleteHexView *hexView);
    ~DocumentSelectionCommands() override;

    // The hex view over the selections table, with the path bar below: the document's pane.
    QWidget *pane() const { return m_pane; }
    AnimatedSplitView *hexSelectionsSplitView() const { return m_hexSelectionsSplitView; }
    SelectionsTableView *selectionsTableView() const { return m_table; }
    PathBar *pathControl() const { return m_pathBar; }
    GoToPositionTextField *goToField() const { return m_goToField; }
    GotoPositionController *gotoPositionController() const { return m_gotoSheet; }
    FillSelectionPanelController *fillSelectionPanelController() const { return m_fill; }
    SelectionSaver *saver() const { return m_saver; }
    // Where the last save of the selections writes.
    QString savePath() const { return m_savePath; }

    void saveSelection();
    // Writes the selections, one after the other, to path on a worker, with a progress
    // dialog that cancels.
    void saveSelectedBytes(const QString &path);
    void fillSelection();
    // The go-to field's text: Shift extends the selection to the target.
    void jumpToPosition();
    void showGotoPositionSheet();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void selectionChanged();
    void updateEnabledStates();
    void updateSelectionsTableHeight();
    // The divider above a table of m_tableHeight, moved there animated or at once.
    void placeDivider(bool animated);
    void updatePathControl();
    void saveFinished(int rc);
    // Selects the characters first..last of the go-to field.
    void markFault(int first, int last);

    ReferenceDocument &m_document;
    QMainWindow *m_window;
    CompleteHexView *m_hexView;
    QWidget *m_pane;
    AnimatedSplitView *m_hexSelectionsSplitView;
    SelectionsTableView *m_table;
    int m_tableHeight = -1; // the table's height the divider was last put for
    PathBar *m_pathBar;
    GoToPositionTextField *m_goToField;
    GotoPositionController *m_gotoSheet = nullptr;
    FillSelectionPanelController *m_fill = nullptr;
    SelectionSaver *m_saver;
    QPointer<QProgressDialog> m_progress;
    QString m_savePath;
    EngineHandle<EXPEVAL *, ExpressionEvaluatorDestroy> m_gotoEvaluator;
};
