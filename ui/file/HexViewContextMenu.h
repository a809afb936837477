// HexViewContextMenu: the hex view's context menu and the grammar commands it offers over the
// results the view shows. In the offset column it offers the line-offset formats; over the
// bytes the document's find, code-page, save and fill commands, "Insert" (a new element of any
// kind in place of the clicked bytes, prepared here and handed to the new-element panel) and
// "Enclose in Structure" (the elements under the selection moved into a new structure).
//
// The insert actions work on the result stack of the last menu; the menu keeps a reference to
// the results it was built over, so the stack stays valid when the view gets new results.
// Every grammar edit first runs the grammar-about-to-change hook (the parses' cancel and wait).
// Main thread only.
#pragma once
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "dvgrammar.h"
#include "dvscript.h"
#include "results.h"
#include "shell/EngineHandle.h"

class GrammarArray;
class HexView;
class NewElementPanel;
class QMenu;
class QWidget;

class HexViewContextMenu : public QObject {
    Q_OBJECT
public:
    // The document's commands behind items of the menu; an item without one is disabled.
    enum Command { Find, FindUsingSelection, CompareCodePages, SaveSelection, FillSelection };

    explicit HexViewContextMenu(HexView *view);
    ~HexViewContextMenu() override;

    void setCommand(Command command, std::function<void()> run);

    // The menu "Contextual Menu" for a click at point (viewport coordinates), parented to
    // parent; the caller deletes it. Fills the result stack at the clicked byte.
    QMenu *menuForPoint(QPointF point, QWidget *parent);

    // The insert actions: a new element of kind (STRUCTURE_ELEMENT_TYPE) for the clicked bytes;
    // name is the structure an offset or structure reference points to, script the type of a
    // custom element. Nothing without a result stack.
    void addStructureElement(int kind, const QString &name = QString(), SCRIPT *script = nullptr);
    // Moves the elements under the selection into a new structure; beeps when none is there.
    void encloseInStructure();
    // 0 hex, 1 decimal, 2 octal, 3 line number; stored under "LineOffsetFormat".
    void changeLineOffsetDisplay(int format);
    // Toggles "HexViewConnectedToResults".
    void connectToResults();

    // The panel of the prepared element; null until the first insert.
    NewElementPanel *newElementPanel() const { return m_panel; }

private:
    QMenu *insertElementMenu(const QString &except, QMenu *parent);
    void addCommandItem(QMenu *menu, const QString &title, Command command);
    // The name of the top-level structure an Insert item works in (its grammar's menus made
    // ready), or null when none is offered.
    QString insertTarget();
    // The result stack at byte position of the view's results; false after a traced failure.
    bool fillResultStack(uint64_t position);
    bool clickInsideSelection() const;
    void prepareElement(int kind, const QString &name, SCRIPT *script, HSTRUCTURE structure,
                        GRAMMAR *grammar);
    // Where enclosing the elements from byte position on puts the new structure: the
    // structure holding the result there and the index of its element.
    static RC enclosingPlace(RESULTS *results, uint64_t position, HSTRUCTURE *parent,
                             int32_t *index);

    HexView *m_view;
    std::function<void()> m_commands[5];
    EngineHandle<RESULTS *, ResultsDestroy> m_stackResults;
    std::vector<RESULT *> m_stack; // borrowed from m_stackResults, outermost first
    BYTEARRAYRANGE m_rangeUnderMouse = {0, 1};
    std::unique_ptr<GrammarArray> m_grammarArray;
    NewElementPanel *m_panel = nullptr;
};
