/*
 * Builds the property pages for the outline's selected node and keeps them in step with it. The
 * add functions each create controls, route user edits through editNode() into the node's
 * setValue() under a string key, and append to m_bindings a function that shows the key's value.
 * showNode() takes the document's current node, picks the page and runs all bindings, then runs
 * them again whenever the node reports a change. The pages are built once and reused, so a binding
 * must cope with nodes of a kind its page is not meant for. Fixed values and masks are lists,
 * edited through tables, the document and a separate mask sheet.
 */
#include "grammar/GrammarInspector.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableWidget>

#include "bytearray.h"
#include "elementnumber.h"
#include "elementstring.h"
#include "file/CodepageList.h"
#include "grammar/BitMask.h"
#include "grammar/FixedValue.h"
#include "grammar/GrammarDocument.h"
#include "grammar/GrammarNode.h"
#include "grammar/MaskDialogController.h"
#include "grammar/MaskPanel.h"
#include "grammar/ResourceInstaller.h"
#include "grammar/StructureElementGrammarRefNode.h"
#include "grammar/StructureElementNumberNode.h"
#include "grammar/StructureNode.h"
#include "scripts.h"
#include "structure.h"
#include "trace.h"
#include "value.h"

static const char kSource[] = "ui/grammar/GrammarInspector";


// The order in which pages are added is fixed: 0 is the hint, 1 the structure page, and 2 to 9 the
// element pages for tabs 0 to 7. showNode() computes page numbers from this order.
GrammarInspector::GrammarInspector(GrammarDocument *document, QWidget *parent)
    : QWidget(parent), m_document(document), m_pages(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    auto *none = new QLabel(tr("Select a structure or an element in the outline."));
    none->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(none);
    m_pages->addWidget(structurePage());
    for (int tab = 0; tab < 8; ++tab)
        m_pages->addWidget(elementPage(tab));
    // A choice or a number changes by the wheel only once it has the keyboard: the wheel
    // scrolls the page over the others.
    for (QWidget *control : m_pages->findChildren<QWidget *>())
        if (qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractSpinBox *>(control)) {
            // Both classes accept focus from the wheel by default, which would let scrolling pick
            // up a control and then change it. StrongFocus leaves clicking and tabbing. This loop
            // has to follow the building of the pages, as it finds only controls that already
            // exist.
            control->setFocusPolicy(Qt::StrongFocus);
            control->installEventFilter(this);
        }
    connect(document, &GrammarDocument::selectionChanged, this, &GrammarInspector::showNode);
    // A removed node, or one of a grammar read again, is shown no more.
    const auto dropGone = [this] {
        // A node that is still live is left alone, so changes elsewhere in the grammar do not
        // reload the page.
        if (m_node && !nodeIsLive())
            showNode();
    };
    connect(document, &GrammarDocument::grammarChanged, this, dropGone);
    connect(document, &GrammarDocument::structuresChanged, this, dropGone);
}

// The cast relies on the filter being installed on widgets only, as the constructor does.
// Returning true keeps the event from the combo or spin box even when no scroll area is found
// above the inspector.
bool GrammarInspector::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel && !static_cast<QWidget *>(watched)->hasFocus()) {
        // On to the scroll area the page lies in.
        for (QWidget *up = parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
                // Sent to the viewport because a scroll area receives its wheel events there.
                QCoreApplication::sendEvent(area->viewport(), event);
                break;
            }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int GrammarInspector::currentPage() const
{
    return m_pages->currentIndex();
}

// The common path for edits made by the controls. If the node is no longer live the edit is
// dropped and the page refreshed instead. The edit works through a second reference, since
// showNode() may reassign m_node while it runs.
void GrammarInspector::editNode(const std::function<void(GrammarNode *)> &edit)
{
    if (!nodeIsLive()) {
        showNode();
        return;
    }
    NodeRef<GrammarNode> node = m_node; // an edit may change the selection
    edit(node.get());
}

// Compares grammar pointers: after the document has read its grammar again, a node that still
// belongs to the earlier object no longer matches. A missing node or a document without a grammar
// also counts as not live.
bool GrammarInspector::nodeIsLive() const
{
    return m_node && m_document->grammar() && m_node->grammar() == m_document->grammar();
}

// Places a control and adds the bindings for its side states. The object name is the key, and the
// Reset button's name is the key followed by "Reset". An empty inheritedKey gives a plain row; an
// empty enabledKey leaves the control's enabled state untouched.
void GrammarInspector::addRow(QFormLayout *form, const Field &field, QWidget *control)
{
    control->setObjectName(field.key);
    if (field.inheritedKey.isEmpty()) {
        form->addRow(field.label, control);
    } else {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(control, 1);
        auto *reset = new QPushButton(tr("Reset"));
        reset->setObjectName(field.key + QStringLiteral("Reset"));
        reset->setToolTip(tr("Take the value from the base"));
        layout->addWidget(reset);
        form->addRow(field.label, row);
        // Resetting does not write a value. It sets the inherited flag, and the node's change
        // signal then brings the inherited value back into the control.
        connect(reset, &QPushButton::clicked, this, [this, inherited = field.inheritedKey] {
            editNode([&](GrammarNode *node) { node->setValue(inherited, true); });
        });
        m_bindings.append({field.inheritedKey, [this, control, reset, inherited = field.inheritedKey](const QVariant &) {
                               // An inherited value shows in grey; reset has nothing to do.
                               const bool on = m_node && m_node->value(inherited).toBool();
                               // Starts from the parent's palette, not the control's own, so that
                               // the grey of an earlier inherited value does not stay behind once
                               // the node has its own.
                               QPalette palette = control->parentWidget()->palette();
                               if (on)
                                   for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText})
                                       palette.setColor(role, palette.color(QPalette::Disabled, role));
                               control->setPalette(palette);
                               control->setProperty("inherited", on);
                               reset->setEnabled(!on);
                           }});
    }
    if (!field.enabledKey.isEmpty())
        m_bindings.append({field.enabledKey, [control](const QVariant &value) { control->setEnabled(value.toBool()); }});
}

// The line is written when editing ends, not at each key, so half-typed values never reach the
// node.
void GrammarInspector::addLine(QFormLayout *form, const Field &field)
{
    auto *edit = new QLineEdit;
    addRow(form, field, edit);
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, key = field.key] {
        // editingFinished also comes when the focus merely leaves the line. Without this test,
        // tabbing through the page would write each shown value, including inherited ones, as the
        // node's own.
        if (!edit->isModified())
            return;
        // Cleared before the edit, so that a second editingFinished raised while the node is being
        // changed finds nothing to write.
        edit->setModified(false);
        editNode([&](GrammarNode *node) {
            node->setValue(key, edit->text());
            edit->setText(node->value(key).toString()); // a refused text gives way to the stored one
        });
    });
    m_bindings.append({field.key, [edit](const QVariant &value) {
                           edit->setText(value.toString());
                           edit->setModified(false);
                       }});
}

// The label sits in the check box itself, so the row gets an empty one.
void GrammarInspector::addCheck(QFormLayout *form, const Field &field)
{
    auto *check = new QCheckBox(field.label);
    addRow(form, {QString(), field.key, field.inheritedKey, field.enabledKey}, check);
    connect(check, &QCheckBox::toggled, this, [this, key = field.key](bool on) {
        editNode([&](GrammarNode *node) {
            // A value that already matches is not written again, which avoids a needless change to
            // the grammar.
            if (node->value(key).toBool() != on)
                node->setValue(key, on);
        });
    });
    m_bindings.append({field.key, [check](const QVariant &value) {
                           // setChecked() raises toggled just as a click does; the blocker keeps
                           // showing a value from becoming an edit.
                           const QSignalBlocker block(check);
                           check->setChecked(value.toBool());
                       }});
}

// The kind decides what is stored for the chosen row: Listed stores values[index], Row the row
// number itself, and Text the visible text. entries is called at each refresh rather than once,
// because the lists may depend on the node shown.
void GrammarInspector::addChoice(QFormLayout *form, const Field &field,
                                 const std::function<QStringList()> &entries, ChoiceValue kind,
                                 const QList<int> &values)
{
    auto *combo = new QComboBox;
    addRow(form, field, combo);
    // activated comes from the user's choice and not from setCurrentIndex(), so refreshing the box
    // does not write to the node.
    connect(combo, &QComboBox::activated, this, [this, combo, kind, values, key = field.key](int index) {
        if (index < 0)
            return;
        editNode([&](GrammarNode *node) {
            switch (kind) {
            case ChoiceValue::Listed:
                if (index < values.size())
                    node->setValue(key, values[index]);
                break;
            case ChoiceValue::Row:
                node->setValue(key, index);
                break;
            case ChoiceValue::Text:
                node->setValue(key, combo->itemText(index));
                break;
            }
        });
    });
    m_bindings.append({field.key, [this, combo, entries, kind, values](const QVariant &value) {
                           if (!m_node)
                               return;
                           const QSignalBlocker block(combo);
                           combo->clear();
                           combo->addItems(entries());
                           // The reverse of the storing above. With the values 3 and 2 for Little
                           // and Big, a stored 2 selects row 1. A value or text that is not in the
                           // list gives -1, which leaves the box without a selection.
                           combo->setCurrentIndex(kind == ChoiceValue::Listed ? int(values.indexOf(value.toInt()))
                                                  : kind == ChoiceValue::Row  ? value.toInt()
                                                                              : combo->findText(value.toString()));
                       }});
}

// Splits the pairs into two lists of the same order; row i of the box must keep belonging to
// values[i].
void GrammarInspector::addEnumChoice(QFormLayout *form, const Field &field,
                                     const QList<QPair<QString, int>> &choices)
{
    QStringList texts;
    QList<int> values;
    for (const auto &choice : choices) {
        texts.append(choice.first);
        values.append(choice.second);
    }
    addChoice(form, field, [texts] { return texts; }, ChoiceValue::Listed, values);
}

// The list is filled once, as it does not depend on the node. The item's data is stored and not
// its visible text.
void GrammarInspector::addCodepageChoice(QFormLayout *form, const Field &field)
{
    // The code pages as every chooser of the program shows them; the engine's name is stored.
    auto *combo = new QComboBox;
    addRow(form, field, combo);
    CodepageList::fill(combo, QString());
    connect(combo, &QComboBox::activated, this, [this, combo, key = field.key](int index) {
        if (index >= 0)
            editNode([&](GrammarNode *node) { node->setValue(key, combo->itemData(index).toString()); });
    });
    m_bindings.append({field.key, [this, combo](const QVariant &value) {
                           if (!m_node)
                               return;
                           const QSignalBlocker block(combo);
                           // A stored name that the list doesn't contain shows as no selection, so
                           // no wrong code page appears to be set.
                           if (!CodepageList::select(combo, value.toString()))
                               combo->setCurrentIndex(-1);
                       }});
}

// With offerOwn false, the structure that contains the element is left out of the list, however
// deeply the element is nested. With true, element stays null, the loop is not entered and no name
// is singled out.
void GrammarInspector::addStructureChoice(QFormLayout *form, const Field &field, bool offerOwn)
{
    addChoice(form, field, [this, offerOwn] {
        // The top-level structure that holds the element, when it is not to be offered.
        QString own;
        StructureElementNode *element = offerOwn ? nullptr : elementNode();
        // Climbs from the innermost enclosing structure outwards to the first one the engine
        // reports as top-level. If the query fails, the climb ends with own unset and the list is
        // built without that exclusion.
        for (NodeRef<StructureNode> up = element ? element->enclosingStructure() : NodeRef<StructureNode>();
             up; up = up->enclosingStructure()) {
            bool topLevel = false;
            if (const RC rc = StructureQueryIsBaseStructure(up->handle(), &topLevel); rc != RC_SUCCESS) {
                TraceFailure(kSource, __LINE__, rc);
                break;
            }
            if (topLevel) {
                own = up->name();
                break;
            }
        }
        QStringList names;
        for (const auto &entry : m_document->grammarArray()->structuresMenuExcept(own))
            names.append(entry.first);
        return names;
    }, ChoiceValue::Text);
}

// Shared by the number and offset pages. The offset page passes no enabledKey, so its box is not
// switched on and off by the node.
void GrammarInspector::addDisplayChoice(QFormLayout *form, const QString &inheritedKey,
                                        const QString &enabledKey)
{
    addEnumChoice(form, {tr("Display:"), QStringLiteral("displayType"), inheritedKey, enabledKey},
                  {{tr("Decimal"), NUMBER_DISPLAY_DECIMAL},
                   {tr("Hexadecimal"), NUMBER_DISPLAY_HEX},
                   {tr("Octal"), NUMBER_DISPLAY_OCTAL},
                   {tr("Binary"), NUMBER_DISPLAY_BINARY}});
}

// Typed text waits for the Apply button, since storing a half-written script at each key would be
// of no use.
void GrammarInspector::addText(QFormLayout *form, const QString &label, const QString &key)
{
    auto *text = new QPlainTextEdit;
    text->setObjectName(key);
    text->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    form->addRow(label, text);
    connect(text->document(), &QTextDocument::modificationChanged, this, [this, text, key](bool on) {
        // A modification that begins while the editor lacks the keyboard, for instance a text
        // dropped in, is written at once. The signal comes when the modified state flips, so the
        // state must be cleared again for a later change to be noticed.
        if (on && !text->hasFocus())
            editNode([&](GrammarNode *node) { node->setValue(key, text->toPlainText()); });
    });
    auto *apply = new QPushButton(tr("Apply"));
    apply->setObjectName(key + QStringLiteral("Apply"));
    form->addRow(QString(), apply);
    connect(apply, &QPushButton::clicked, this, [this, text, key] {
        editNode([&](GrammarNode *node) { node->setValue(key, text->toPlainText()); });
        text->document()->setModified(false);
    });
    m_bindings.append({key, [text](const QVariant &value) {
                           // setPlainText() resets the cursor and the undo history, so an
                           // unchanged text is not set again.
                           if (text->toPlainText() != value.toString())
                               text->setPlainText(value.toString());
                           text->document()->setModified(false);
                       }});
}

// The table shows name and value pairs produced by rows, and each button's function receives the
// table so that it can ask for the current row. The buttons' object names are their translated
// titles.
QTableWidget *GrammarInspector::addTable(
    QFormLayout *form, const QString &label, const QString &key,
    const std::function<QList<Row>()> &rows,
    const QList<QPair<QString, std::function<void(QTableWidget *)>>> &buttons)
{
    auto *table = new QTableWidget(0, 2);
    table->setObjectName(key);
    table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setMinimumHeight(90);
    form->addRow(label, table);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto &button : buttons) {
        auto *push = new QPushButton(button.first);
        push->setObjectName(button.first);
        layout->addWidget(push);
        connect(push, &QPushButton::clicked, this, [table, run = button.second] { run(table); });
    }
    layout->addStretch();
    form->addRow(QString(), row);
    m_bindings.append({key, [this, table, rows](const QVariant &) {
                           // Refilling raises itemChanged for each cell, which the fixed value
                           // table treats as a user's edit. Without the blocker every refresh
                           // would write the rows back into the node.
                           const QSignalBlocker block(table);
                           const QList<Row> shown = m_node ? rows() : QList<Row>();
                           table->setRowCount(int(shown.size()));
                           for (int r = 0; r < int(shown.size()); ++r) {
                               // The table owns the items and deletes the one it replaces, so item
                               // pointers must not be kept across a refresh.
                               table->setItem(r, 0, new QTableWidgetItem(shown[r].first));
                               table->setItem(r, 1, new QTableWidgetItem(shown[r].second));
                           }
                       }});
    return table;
}

void GrammarInspector::addButton(QFormLayout *form, const QString &title, const QString &name,
                                 const std::function<void()> &run)
{
    auto *button = new QPushButton(title);
    button->setObjectName(name);
    form->addRow(QString(), button);
    connect(button, &QPushButton::clicked, this, run);
}

// Null when nothing is shown or the node is a structure; callers must test it. This is also how
// bindings of hidden pages notice that the node is not theirs.
StructureElementNode *GrammarInspector::elementNode() const
{
    return qobject_cast<StructureElementNode *>(m_node.get());
}

StructureElementNumberNode *GrammarInspector::numberNode() const
{
    return qobject_cast<StructureElementNumberNode *>(m_node.get());
}

void GrammarInspector::addFixedValueTable(QFormLayout *form)
{
    const auto rows = [this] {
        QList<Row> shown;
        StructureElementNode *element = elementNode();
        for (int i = 0, n = element ? element->countOfFixedValues() : 0; i < n; ++i)
            if (NodeRef<FixedValue> value = element->objectInFixedValuesAtIndex(i))
                shown.append({value->name(), value->value()});
        return shown;
    };
    QTableWidget *table = addTable(
        form, tr("Fixed values:"), QStringLiteral("fixedValues"), rows,
        {{tr("Add Fixed Value"),
          [this](QTableWidget *table) {
              // Taking the focus away makes a line that still holds it report editingFinished, so
              // a pending text is stored before the list changes.
              if (QWidget *focused = QApplication::focusWidget())
                  focused->clearFocus();
              m_document->addFixedValue();
              // The document's change has refreshed the table by now, and the new value is
              // expected in the last row. Its name cell is opened for typing straight away. An
              // empty table means that nothing was added.
              const int last = table->rowCount() - 1;
              if (last < 0)
                  return;
              table->setCurrentCell(last, 0);
              table->editItem(table->item(last, 0));
          }},
         {tr("Remove Fixed Value"), [this](QTableWidget *table) {
              if (table->currentRow() >= 0)
                  m_document->removeFixedValue(table->currentRow());
          }}});
    // Sees edits made in the cells, as refreshes are blocked in the binding. The table row serves
    // as the index in the element's list of fixed values. Column 0 renames; the other column sets
    // the value, which the node may refuse.
    connect(table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        StructureElementNode *element = elementNode();
        NodeRef<FixedValue> value = element ? element->objectInFixedValuesAtIndex(item->row())
                                            : NodeRef<FixedValue>();
        if (!value)
            return;
        if (item->column() == 0)
            value->setName(item->text());
        else if (!value->setValue(item->text()))
            showNode(); // refused: the stored value again
    });
}

void GrammarInspector::addMaskTable(QFormLayout *form)
{
    const auto rows = [this] {
        QList<Row> shown;
        StructureElementNumberNode *number = numberNode();
        for (int i = 0, n = number ? number->countOfMasks() : 0; i < n; ++i)
            if (NodeRef<BitMask> mask = number->objectInMasksAtIndex(i))
                shown.append({mask->name(), QStringLiteral("0x") + QString::number(mask->value(), 16).toUpper()});
        return shown;
    };
    QTableWidget *table = addTable(
        form, tr("Masks:"), QStringLiteral("masks"), rows,
        {{tr("Add Mask"), [this](QTableWidget *) { addMask(); }},
         {tr("Edit Mask"), [this](QTableWidget *table) { editMask(table->currentRow()); }},
         {tr("Remove Mask"), [this](QTableWidget *table) { removeMask(table->currentRow()); }}});
    // Cells can't be typed in, so a double click is free to open the mask sheet for its row.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { editMask(row); });
}

// The mask is created for the element first and handed to the sheet in add mode, whereas
// editMask() passes one that is already in the list.
void GrammarInspector::addMask()
{
    if (StructureElementNumberNode *number = numberNode())
        openMaskSheet(BitMask::inStructureElement(number->handle()), true);
}

void GrammarInspector::editMask(int row)
{
    StructureElementNumberNode *number = numberNode();
    // currentRow() is -1 when no row is selected, so the Edit button then does nothing.
    if (number && row >= 0 && row < number->countOfMasks())
        openMaskSheet(number->objectInMasksAtIndex(row), false);
}

// One controller and one panel serve all masks, so everything that depends on the number or mask
// must be set again at each opening and before showSheet(), or the sheet would show the previous
// state.
void GrammarInspector::openMaskSheet(const NodeRef<BitMask> &mask, bool add)
{
    StructureElementNumberNode *number = numberNode();
    if (!mask || !number)
        return;
    if (!m_maskController) {
        m_maskController = new MaskDialogController(this);
        // Created on first use rather than in the constructor: by then the inspector lies in its
        // final window, which becomes the panel's parent and the one it blocks.
        m_maskPanel = new MaskPanel(m_maskController, window());
        m_maskPanel->setWindowModality(Qt::WindowModal);
    }
    m_maskController->setValueDisplayType(number->displayType());
    m_maskController->setModel(number);
    m_maskController->setBitMask(mask);
    m_maskController->setAddMode(add);
    m_maskPanel->showSheet();
}

void GrammarInspector::removeMask(int row)
{
    StructureElementNumberNode *number = numberNode();
    // The row is checked before the grammar is told of a change, so an invalid row announces
    // nothing. The order of these tests matters.
    if (!number || row < 0 || row >= number->countOfMasks()
        || !GrammarNode::grammarAboutToChange(number->grammar()))
        return;
    if (RC rc = StructureElementNumberRemoveMask(number->handle(), row))
        TraceFailure(kSource, __LINE__, rc);
}

// The button shows the colour in force and opens a dialog; Reset returns to the inherited colour.
void GrammarInspector::addColor(QFormLayout *form, const QString &label, const QString &key)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *choose = new QPushButton;
    choose->setObjectName(key);
    choose->setMinimumWidth(90);
    auto *reset = new QPushButton(tr("Reset"));
    reset->setObjectName(key + QStringLiteral("Reset"));
    layout->addWidget(choose);
    layout->addWidget(reset);
    layout->addStretch();
    form->addRow(label, row);
    connect(choose, &QPushButton::clicked, this, [this, key] {
        if (!m_node)
            return;
        // The dialog is opened without waiting and deletes itself when closed. The colour arrives
        // later through colorSelected, and editNode() then checks again that there is a live node.
        auto *dialog = new QColorDialog(m_node->value(key).value<QColor>(), window());
        dialog->setObjectName(key + QStringLiteral("Dialog"));
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QColorDialog::colorSelected, this, [this, key](const QColor &color) {
            editNode([&](GrammarNode *node) { node->setValue(key, color); });
        });
        dialog->open();
    });
    connect(reset, &QPushButton::clicked, this, [this, key] {
        // An invalid QColor stands for no colour of its own, unlike the other fields, which are
        // reset through their inherited flag.
        editNode([&](GrammarNode *node) { node->setValue(key, QColor()); });
    });
    // Reads both the colour and its inherited flag from the node and ignores the argument. It can
    // therefore be registered under either key with the same result.
    const auto show = [this, choose, reset, key](const QVariant &) {
        // The colour in force; an inherited one is marked "derived".
        const QColor color = m_node ? m_node->value(key).value<QColor>() : QColor();
        const bool inherited = !m_node || m_node->value(key + QStringLiteral("Inherited")).toBool();
        QPixmap swatch(28, 14);
        swatch.fill(color.isValid() ? color : Qt::transparent);
        choose->setIcon(QIcon(swatch));
        choose->setText(inherited ? tr("derived") : color.name());
        reset->setEnabled(!inherited);
    };
    m_bindings.append({key, show});
    m_bindings.append({key + QStringLiteral("Inherited"), show});
}

void GrammarInspector::addColors(QFormLayout *form)
{
    addColor(form, tr("Stroke colour:"), QStringLiteral("strokeColor"));
    addColor(form, tr("Fill colour:"), QStringLiteral("fillColor"));
}

// The chosen file arrives after this function has returned. The handler tests the node's type
// again because another node may be shown by then. What it stores is the full path, since the
// dialog reports absolute paths.
void GrammarInspector::selectReferencedGrammar()
{
    auto *panel = new QFileDialog(window(), tr("Choose the referenced grammar"),
                                  ResourceInstaller::grammarFolder());
    panel->setObjectName(QStringLiteral("referencedGrammarPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(tr("Grammars (*.grammar)"));
    panel->selectFile(QStringLiteral("png.grammar"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        if (m_node && !files.isEmpty() && qobject_cast<StructureElementGrammarRefNode *>(m_node.get()))
            m_node->setValue(QStringLiteral("referencedFileName"), files.first());
    });
    panel->open();
}

// Collects a list that the node offers as a count and an accessor, passed as member function
// pointers. Any node that is not a structure gives an empty list, which matters because bindings
// also run for elements.
QStringList GrammarInspector::structureList(int (StructureNode::*count)() const,
                                            QString (StructureNode::*at)(int) const) const
{
    QStringList names;
    if (auto *structure = qobject_cast<StructureNode *>(m_node.get()))
        for (int i = 0, n = (structure->*count)(); i < n; ++i)
            names.append((structure->*at)(i));
    return names;
}

// The braces give label, key, inherited key and enabled key in that order; fields left out are
// empty, so the row has no Reset button or no enabled state.
QWidget *GrammarInspector::structurePage()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    addLine(form, {tr("Name:"), QStringLiteral("name")});
    addLine(form, {tr("Description:"), QStringLiteral("description")});
    addChoice(form, {tr("Extends:"), QStringLiteral("parentName")}, [this] {
        QStringList names;
        if (auto *structure = qobject_cast<StructureNode *>(m_node.get()))
            for (int i = 0, n = structure->countOfSuperStructures(); i < n; ++i)
                names.append(structure->objectInSuperStructuresAtIndex(i).toString());
        return names;
    }, ChoiceValue::Text);
    addChoice(form, {tr("Building block:"), QStringLiteral("buildingBlockName")}, [this] {
        return structureList(&StructureNode::countOfPotentialBuilingBlocks,
                             &StructureNode::objectInPotentialBuilingBlocksAtIndex);
    }, ChoiceValue::Text);
    addLine(form, {tr("Length:"), QStringLiteral("length"), QStringLiteral("lengthInherited")});
    addLine(form, {tr("Repeat min:"), QStringLiteral("repeatMin"), QStringLiteral("repeatMinInherited")});
    addLine(form, {tr("Repeat max:"), QStringLiteral("repeatMax"), QStringLiteral("repeatMaxInherited")});
    // Stored as a row number, not as a name, so the node's list of count elements must come in the
    // same order when it is shown and when it is written.
    addChoice(form, {tr("Repeat count:"), QStringLiteral("countElementIndex")}, [this] {
        return structureList(&StructureNode::countOfPotentialCountElements,
                             &StructureNode::objectInPotentialCountElementsAtIndex);
    }, ChoiceValue::Row);
    addEnumChoice(form, {tr("Element order:"), QStringLiteral("elementOrder"), QStringLiteral("elementOrderInherited")},
                  {{tr("Fixed"), ORDER_FIXED}, {tr("Variable"), ORDER_VARIABLE}});
    addEnumChoice(form, {tr("Alignment:"), QStringLiteral("alignment"), QStringLiteral("alignmentInherited")},
                  {{tr("None"), 0}, {QStringLiteral("1"), 1}, {QStringLiteral("2"), 2},
                   {QStringLiteral("4"), 4}, {QStringLiteral("8"), 8}, {QStringLiteral("16"), 16}});
    // Little is stored as 3 and Big as 2; the element pages use the same pair for their
    // endianness.
    addEnumChoice(form, {tr("Endianness:"), QStringLiteral("defaultEndian"), QStringLiteral("endianInherited")},
                  {{tr("Little"), 3}, {tr("Big"), 2}});
    addEnumChoice(form, {tr("Signed:"), QStringLiteral("defaultSigned"), QStringLiteral("signedInherited")},
                  {{tr("Signed"), 2}, {tr("Unsigned"), 1}});
    addCodepageChoice(form, {tr("Code page:"), QStringLiteral("defaultEncoding"), QStringLiteral("encodingInherited")});
    addLine(form, {tr("Value:"), QStringLiteral("value"), QStringLiteral("valueInherited")});
    addCheck(form, {tr("Debug"), QStringLiteral("debug"), QStringLiteral("debugInherited")});
    addCheck(form, {tr("Disabled"), QStringLiteral("disabled")});
    addColors(form);
    return page;
}

// These rows stand at the top of every element page. Each page gets controls of its own, so an
// object name such as "name" occurs once per page and a search has to start from the page wanted.
void GrammarInspector::addCommonElementFields(QFormLayout *form)
{
    addLine(form, {tr("Name:"), QStringLiteral("name")});
    addLine(form, {tr("Description:"), QStringLiteral("description")});
    addLine(form, {tr("Length:"), QStringLiteral("length"), QStringLiteral("lengthInherited"),
                   QStringLiteral("lengthEnabled")});
    addEnumChoice(form, {tr("Length unit:"), QStringLiteral("lengthUnit")},
                  {{tr("Bytes"), LENGTH_BYTE}, {tr("Bits"), LENGTH_BIT}});
    addLine(form, {tr("Repeat min:"), QStringLiteral("repeatMin"), QStringLiteral("repeatMinInherited")});
    addLine(form, {tr("Repeat max:"), QStringLiteral("repeatMax"), QStringLiteral("repeatMaxInherited")});
    addCheck(form, {tr("Must match"), QStringLiteral("mustMatch")});
    addCheck(form, {tr("Disabled"), QStringLiteral("disabled")});
    addColors(form);
}

// The case numbers must agree with the document's selectedElementTab(), because showNode() adds 2
// to that number to find the page. A new kind needs a case here and a higher count in the
// constructor's loop.
QWidget *GrammarInspector::elementPage(int tab)
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    addCommonElementFields(form);
    const QList<QPair<QString, int>> endians = {{tr("Little"), 3}, {tr("Big"), 2}};
    switch (tab) {
    case 0: // binary
        addFixedValueTable(form);
        break;
    case 1: // number
        addEnumChoice(form, {tr("Number type:"), QStringLiteral("numberType"), QStringLiteral("numberTypeInherited")},
                      {{tr("Integer"), NUMBER_INTEGER}, {tr("Float"), NUMBER_FLOAT}});
        addEnumChoice(form, {tr("Bit alignment:"), QStringLiteral("byteAlignment"), QStringLiteral("byteAlignmentInherited")},
                      {{tr("In place"), BYTE_ALIGNMENT_NO}, {tr("Left"), BYTE_ALIGNMENT_LEFT}, {tr("Right"), BYTE_ALIGNMENT_RIGHT}});
        addEnumChoice(form, {tr("Endianness:"), QStringLiteral("endian"), QStringLiteral("endianInherited")}, endians);
        addEnumChoice(form, {tr("Signed:"), QStringLiteral("signedType"), QStringLiteral("signedTypeInherited")},
                      {{tr("Signed"), 2}, {tr("Unsigned"), 1}});
        addDisplayChoice(form, QStringLiteral("displayTypeInherited"), QStringLiteral("displayTypeEnabled"));
        addLine(form, {tr("Value:"), QStringLiteral("value"), QStringLiteral("valueInherited")});
        addLine(form, {tr("Minimum:"), QStringLiteral("minValue"), QStringLiteral("minValueInherited")});
        addLine(form, {tr("Maximum:"), QStringLiteral("maxValue"), QStringLiteral("maxValueInherited")});
        addFixedValueTable(form);
        addMaskTable(form);
        break;
    case 2: // offset
        // An offset may point back to the structure that holds it, so that one is offered here, in
        // contrast to the structure reference page below.
        addStructureChoice(form, {tr("Structure:"), QStringLiteral("referencedStructure")}, true);
        // Both node choices take their entries from the node at each refresh and store the row
        // number, so they depend on the order of the node's lists.
        addChoice(form, {tr("Relative to:"), QStringLiteral("relativeToNodeIndex")}, [this] {
            return m_node ? m_node->value(QStringLiteral("potentialRelativeToNodes")).toStringList() : QStringList();
        }, ChoiceValue::Row);
        addChoice(form, {tr("Size from:"), QStringLiteral("referencedSizeNodeIndex")}, [this] {
            return m_node ? m_node->value(QStringLiteral("potentialReferencedSizeNodes")).toStringList() : QStringList();
        }, ChoiceValue::Row);
        addLine(form, {tr("Additional offset:"), QStringLiteral("additionalOffset"), QStringLiteral("additionalOffsetInherited")});
        addCheck(form, {tr("Follow null reference"), QStringLiteral("followNullReference")});
        addEnumChoice(form, {tr("Endianness:"), QStringLiteral("endian"), QStringLiteral("endianInherited")}, endians);
        addDisplayChoice(form, QStringLiteral("displayTypeInherited"), QString());
        addLine(form, {tr("Value:"), QStringLiteral("value"), QStringLiteral("valueInherited")});
        break;
    case 3: // string
        addEnumChoice(form, {tr("String type:"), QStringLiteral("stringType"), QStringLiteral("stringTypeInherited")},
                      {{tr("Fixed length"), STRING_LENGTH_FIXED},
                       {tr("Zero terminated"), STRING_LENGTH_ZERO_TERMINATED},
                       {tr("Pascal"), STRING_LENGTH_PASCAL},
                       {tr("Delimiter terminated"), STRING_LENGTH_DELIMITER_TERMINATED}});
        addCodepageChoice(form, {tr("Code page:"), QStringLiteral("encoding"), QStringLiteral("encodingInherited")});
        addLine(form, {tr("Delimiter:"), QStringLiteral("delimiter"), QStringLiteral("delimiterInherited"),
                       QStringLiteral("delimiterEnabled")});
        addFixedValueTable(form);
        break;
    case 4: // structure reference
        addStructureChoice(form, {tr("Structure:"), QStringLiteral("referencedStructure")}, false);
        break;
    case 5: // grammar reference
        addLine(form, {tr("Grammar file:"), QStringLiteral("referencedFileName")});
        addButton(form, tr("Choose…"), QStringLiteral("selectReferencedGrammar"),
                  [this] { selectReferencedGrammar(); });
        addLine(form, {tr("Type identifier:"), QStringLiteral("referencedUTI")});
        addLine(form, {tr("File extension:"), QStringLiteral("referencedFileExtension")});
        break;
    case 6: // script
        addEnumChoice(form, {tr("Language:"), QStringLiteral("scriptEngine")},
                      {{tr("Lua"), SCRIPT_LANGUAGE_LUA}, {tr("Python"), SCRIPT_LANGUAGE_PYTHON},
                       {tr("Binary template"), SCRIPT_LANGUAGE_BINARY_TEMPLATE}});
        addText(form, tr("Script:"), QStringLiteral("script"));
        break;
    default: // custom
        addLine(form, {tr("Data type:"), QStringLiteral("scriptName")});
        break;
    }
    return page;
}

// Runs on a new selection and whenever the shown node turns out to be gone or has refused a value.
// The old node is disconnected first; otherwise it would go on refreshing the page, and showing
// the same node twice would double each refresh.
void GrammarInspector::showNode()
{
    if (m_node)
        disconnect(m_node.get(), nullptr, this, nullptr);
    m_node = NodeRef<GrammarNode>(m_document->currentGrammarNode());
    const int tab = m_document->selectedTab();
    // A dead node is let go and the hint page shown. The bindings are not run, so the hidden
    // controls keep their last contents until another node is shown.
    if (!nodeIsLive()) {
        m_node = {};
        m_pages->setCurrentIndex(0);
        return;
    }
    // Element tab 3, the string page, gives page 5. A tab that is neither a structure nor an
    // element falls back to the hint page.
    m_pages->setCurrentIndex(tab == GrammarDocument::StructureTab ? 1
                             : tab == GrammarDocument::ElementTab ? 2 + m_document->selectedElementTab()
                                                                  : 0);
    // Runs the bindings of all pages and not just the visible one, which is why they test the
    // node's type or accept a missing value.
    for (const Binding &binding : std::as_const(m_bindings))
        binding.show(m_node->value(binding.key));
    // Keys change together (a type changes the lengths offered): every field again.
    connect(m_node.get(), &GrammarNode::changed, this, [this] {
        // The change may be the one that took the node out of the document's grammar. In that case
        // showNode() replaces it before any binding reads from it.
        if (!nodeIsLive()) {
            showNode();
            return;
        }
        for (const Binding &binding : std::as_const(m_bindings))
            binding.show(m_node->value(binding.key));
    });
}
