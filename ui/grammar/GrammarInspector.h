// GrammarInspector: the editor pages beside the outline: none, a structure, or one page per
// element kind (binary, number, offset, string, structure reference, grammar reference,
// script, custom), as the document's selectedTab and selectedElementTab say. Each field is
// bound to one key of the selected node: it shows the key's value, writes the edit back with
// setValue, and follows the node's changed(key). Fixed values and a number's masks are tables
// with their add and remove buttons (a mask is edited in the window-modal mask sheet); the
// colours are buttons that open a colour dialog, each with a reset to the inherited colour.
// The wheel scrolls the page; a choice takes it only once it has the keyboard.
#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>

#include "grammar/NodeRef.h"

class BitMask;
class GrammarDocument;
class GrammarNode;
class MaskDialogController;
class MaskPanel;
class QFormLayout;
class QStackedWidget;
class QTableWidget;
class StructureElementNode;
class StructureNode;
class StructureElementNumberNode;

class GrammarInspector : public QWidget {
    Q_OBJECT
public:
    explicit GrammarInspector(GrammarDocument *document, QWidget *parent = nullptr);

    // The page shown: 0 none, 1 structure, 2 + the element page.
    int currentPage() const;

    // A grammar file chosen in a window-modal open panel (in the grammar folder, "png.grammar"
    // proposed) becomes the referenced file of the current grammar-reference element.
    void selectReferencedGrammar();
    // The mask sheet of the current number element: a new mask, or the mask at row.
    void addMask();
    void editMask(int row);
    void removeMask(int row);
    MaskPanel *maskPanel() const { return m_maskPanel; }

protected:
    // The wheel over a choice or a number without the keyboard goes on to the page.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding {
        QString key;
        std::function<void(const QVariant &)> show;
    };
    // A field of the page: the key it edits; an inheritable key's flag (a "Reset" button
    // beside the control sets it, and the control greys while it is set); a key that
    // enables the control.
    struct Field {
        QString label;
        QString key;
        QString inheritedKey = {};
        QString enabledKey = {};
    };
    // What a choice writes: the listed value of the row, the row itself, or the row's text.
    enum class ChoiceValue { Listed, Row, Text };
    QWidget *structurePage();
    QWidget *elementPage(int tab);
    void addCommonElementFields(QFormLayout *form);
    void addLine(QFormLayout *form, const Field &field);
    void addCheck(QFormLayout *form, const Field &field);
    // A combo of the texts entries gives (read again whenever it shows).
    void addChoice(QFormLayout *form, const Field &field, const std::function<QStringList()> &entries,
                   ChoiceValue kind, const QList<int> &values = {});
    // A combo of fixed texts, each writing its value.
    void addEnumChoice(QFormLayout *form, const Field &field, const QList<QPair<QString, int>> &choices);
    void addCodepageChoice(QFormLayout *form, const Field &field);
    // The grammar's top-level structures; without offerOwn, the one that holds the element
    // is left out (a structure is no reference inside itself).
    void addStructureChoice(QFormLayout *form, const Field &field, bool offerOwn);
    void addDisplayChoice(QFormLayout *form, const QString &inheritedKey, const QString &enabledKey);
    // Places control in the form with its field's reset button, and binds the greying and
    // the enabling to the node.
    void addRow(QFormLayout *form, const Field &field, QWidget *control);
    void addText(QFormLayout *form, const QString &label, const QString &key);
    // The names a structure node lists through count and at; none for an element.
    QStringList structureList(int (StructureNode::*count)() const, QString (StructureNode::*at)(int) const) const;
    // Runs edit when the node is still part of the document's grammar; otherwise the
    // inspector shows nothing (its node was removed).
    void editNode(const std::function<void(GrammarNode *)> &edit);
    bool nodeIsLive() const;
    void addFixedValueTable(QFormLayout *form);
    void addMaskTable(QFormLayout *form);
    void addColor(QFormLayout *form, const QString &label, const QString &key);
    void addColors(QFormLayout *form);
    // A table of name and value bound to key, refilled by fill, with buttons (title, action)
    // below it named after their titles.
    using Row = QPair<QString, QString>;
    QTableWidget *addTable(QFormLayout *form, const QString &label, const QString &key,
                           const std::function<QList<Row>()> &rows,
                           const QList<QPair<QString, std::function<void(QTableWidget *)>>> &buttons);
    void addButton(QFormLayout *form, const QString &title, const QString &name,
                   const std::function<void()> &run);
    void openMaskSheet(const NodeRef<BitMask> &mask, bool add);
    StructureElementNode *elementNode() const;
    StructureElementNumberNode *numberNode() const;
public slots:
    // Shows the document's current node (none when it no longer belongs to the grammar).
    void showNode();

private:

    GrammarDocument *m_document;
    QStackedWidget *m_pages;
    NodeRef<GrammarNode> m_node;
    QList<Binding> m_bindings;
    MaskDialogController *m_maskController = nullptr;
    MaskPanel *m_maskPanel = nullptr;
    bool m_filling = false;
};
