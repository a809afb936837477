#include "grammar/GrammarInspector.h"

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

#include "elementnumber.h"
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
#include "structure.h"
#include "trace.h"

static const char kSource[] = "ui/grammar/GrammarInspector";

namespace {

const QList<int> kEndianValues = {0, 3, 2}; // inherited, "Little", "Big"
const QList<int> kSignedValues = {0, 2, 1}; // inherited, "Signed", "Unsigned"

} // namespace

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
    connect(document, &GrammarDocument::selectionChanged, this, &GrammarInspector::showNode);
}

int GrammarInspector::currentPage() const
{
    return m_pages->currentIndex();
}

void GrammarInspector::addLine(QFormLayout *form, const QString &label, const QString &key)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(key);
    form->addRow(label, edit);
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
        if (m_node && edit->isModified())
            m_node->setValue(key, edit->text());
        edit->setModified(false);
    });
    m_bindings.append({key, [edit](const QVariant &value) { edit->setText(value.toString()); }});
}

void GrammarInspector::addCheck(QFormLayout *form, const QString &label, const QString &key)
{
    auto *check = new QCheckBox(label);
    check->setObjectName(key);
    form->addRow(QString(), check);
    connect(check, &QCheckBox::toggled, this, [this, key](bool on) {
        if (m_node && m_node->value(key).toBool() != on)
            m_node->setValue(key, on);
    });
    m_bindings.append({key, [check](const QVariant &value) {
                           const QSignalBlocker block(check);
                           check->setChecked(value.toBool());
                       }});
}

void GrammarInspector::addChoice(QFormLayout *form, const QString &label, const QString &key,
                                 const QString &entriesKey, const QString &inheritedKey,
                                 const QList<int> &values)
{
    auto *combo = new QComboBox;
    combo->setObjectName(key);
    form->addRow(label, combo);
    connect(combo, &QComboBox::activated, this, [this, key, inheritedKey, values](int index) {
        if (!m_node || index < 0 || index >= values.size())
            return;
        if (index == 0 && !inheritedKey.isEmpty())
            m_node->setValue(inheritedKey, true);
        else if (index > 0)
            m_node->setValue(key, values[index]);
    });
    const auto show = [this, combo, key, entriesKey, inheritedKey, values](const QVariant &) {
        if (!m_node)
            return;
        const QSignalBlocker block(combo);
        combo->clear();
        // Elements inherit from their structure; structures name what they inherit.
        const QStringList entries = m_node->value(entriesKey).toStringList();
        combo->addItems(!entries.isEmpty() ? entries
                        : key == QLatin1String("endian")
                            ? QStringList{tr("derived"), tr("Little"), tr("Big")}
                            : QStringList{tr("derived"), tr("Signed"), tr("Unsigned")});
        const bool inherited = !inheritedKey.isEmpty() && m_node->value(inheritedKey).toBool();
        const int index = values.indexOf(m_node->value(key).toInt());
        combo->setCurrentIndex(inherited ? 0 : std::max(0, index));
    };
    m_bindings.append({key, show});
    if (!inheritedKey.isEmpty())
        m_bindings.append({inheritedKey, show});
}

void GrammarInspector::addText(QFormLayout *form, const QString &label, const QString &key)
{
    auto *text = new QPlainTextEdit;
    text->setObjectName(key);
    text->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    form->addRow(label, text);
    connect(text->document(), &QTextDocument::modificationChanged, this, [this, text, key](bool on) {
        if (on && m_node && !text->hasFocus())
            m_node->setValue(key, text->toPlainText());
    });
    auto *apply = new QPushButton(tr("Apply"));
    form->addRow(QString(), apply);
    connect(apply, &QPushButton::clicked, this, [this, text, key] {
        if (m_node)
            m_node->setValue(key, text->toPlainText());
        text->document()->setModified(false);
    });
    m_bindings.append({key, [text](const QVariant &value) {
                           if (text->toPlainText() != value.toString())
                               text->setPlainText(value.toString());
                           text->document()->setModified(false);
                       }});
}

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
                           const QSignalBlocker block(table);
                           const QList<Row> shown = m_node ? rows() : QList<Row>();
                           table->setRowCount(int(shown.size()));
                           for (int r = 0; r < int(shown.size()); ++r) {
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
              if (QWidget *focused = QApplication::focusWidget())
                  focused->clearFocus();
              m_document->addFixedValue();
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
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { editMask(row); });
}

void GrammarInspector::addMask()
{
    if (StructureElementNumberNode *number = numberNode())
        openMaskSheet(BitMask::inStructureElement(number->handle()), true);
}

void GrammarInspector::editMask(int row)
{
    StructureElementNumberNode *number = numberNode();
    if (number && row >= 0 && row < number->countOfMasks())
        openMaskSheet(number->objectInMasksAtIndex(row), false);
}

void GrammarInspector::openMaskSheet(const NodeRef<BitMask> &mask, bool add)
{
    StructureElementNumberNode *number = numberNode();
    if (!mask || !number)
        return;
    if (!m_maskController) {
        m_maskController = new MaskDialogController(this);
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
    if (!number || row < 0 || row >= number->countOfMasks())
        return;
    GrammarNode::grammarAboutToChange(number->grammar());
    if (RC rc = StructureElementNumberRemoveMask(number->handle(), row))
        TraceFailure(kSource, __LINE__, rc);
}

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
        auto *dialog = new QColorDialog(m_node->value(key).value<QColor>(), window());
        dialog->setObjectName(key + QStringLiteral("Dialog"));
        dialog->setOption(QColorDialog::DontUseNativeDialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QColorDialog::colorSelected, this, [this, key](const QColor &color) {
            if (m_node)
                m_node->setValue(key, color);
        });
        dialog->open();
    });
    connect(reset, &QPushButton::clicked, this, [this, key] {
        if (m_node)
            m_node->setValue(key, QColor());
    });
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

QWidget *GrammarInspector::structurePage()
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    addLine(form, tr("Name:"), QStringLiteral("name"));
    addLine(form, tr("Description:"), QStringLiteral("description"));
    addLine(form, tr("Extends:"), QStringLiteral("parentName"));
    addLine(form, tr("Length:"), QStringLiteral("length"));
    addLine(form, tr("Repeat min:"), QStringLiteral("repeatMin"));
    addLine(form, tr("Repeat max:"), QStringLiteral("repeatMax"));
    addChoice(form, tr("Endianness:"), QStringLiteral("defaultEndian"),
              QStringLiteral("endianEntries"), QStringLiteral("endianInherited"), kEndianValues);
    addChoice(form, tr("Signed:"), QStringLiteral("defaultSigned"),
              QStringLiteral("signedEntries"), QString(), kSignedValues);
    addLine(form, tr("Value:"), QStringLiteral("value"));
    addCheck(form, tr("Debug"), QStringLiteral("debug"));
    addCheck(form, tr("Disabled"), QStringLiteral("disabled"));
    addColors(form);
    return page;
}

void GrammarInspector::addCommonElementFields(QFormLayout *form)
{
    addLine(form, tr("Name:"), QStringLiteral("name"));
    addLine(form, tr("Description:"), QStringLiteral("description"));
    addLine(form, tr("Length:"), QStringLiteral("length"));
    addLine(form, tr("Repeat min:"), QStringLiteral("repeatMin"));
    addLine(form, tr("Repeat max:"), QStringLiteral("repeatMax"));
    addCheck(form, tr("Must match"), QStringLiteral("mustMatch"));
    addCheck(form, tr("Disabled"), QStringLiteral("disabled"));
    addColors(form);
}

QWidget *GrammarInspector::elementPage(int tab)
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    addCommonElementFields(form);
    switch (tab) {
    case 0: // binary
        addFixedValueTable(form);
        break;
    case 1: // number
        addChoice(form, tr("Endianness:"), QStringLiteral("endian"), QStringLiteral("endianEntries"),
                  QStringLiteral("endianInherited"), kEndianValues);
        addChoice(form, tr("Signed:"), QStringLiteral("signedType"), QStringLiteral("signedEntries"),
                  QStringLiteral("signedTypeInherited"), kSignedValues);
        addLine(form, tr("Minimum:"), QStringLiteral("minValue"));
        addLine(form, tr("Maximum:"), QStringLiteral("maxValue"));
        addFixedValueTable(form);
        addMaskTable(form);
        break;
    case 2: // offset
        addLine(form, tr("Structure:"), QStringLiteral("referencedStructure"));
        addLine(form, tr("Additional offset:"), QStringLiteral("additionalOffset"));
        addCheck(form, tr("Follow null reference"), QStringLiteral("followNullReference"));
        break;
    case 3: // string
        addLine(form, tr("Encoding:"), QStringLiteral("encoding"));
        addLine(form, tr("Delimiter:"), QStringLiteral("delimiter"));
        addFixedValueTable(form);
        break;
    case 4: // structure reference
        addLine(form, tr("Structure:"), QStringLiteral("referencedStructure"));
        break;
    case 5: // grammar reference
        addLine(form, tr("Grammar file:"), QStringLiteral("referencedFileName"));
        addButton(form, tr("Choose…"), QStringLiteral("selectReferencedGrammar"),
                  [this] { selectReferencedGrammar(); });
        addLine(form, tr("Type identifier:"), QStringLiteral("referencedUTI"));
        addLine(form, tr("File extension:"), QStringLiteral("referencedFileExtension"));
        break;
    case 6: // script
        addText(form, tr("Script:"), QStringLiteral("script"));
        break;
    default: // custom
        addLine(form, tr("Data type:"), QStringLiteral("scriptName"));
        break;
    }
    return page;
}

void GrammarInspector::showNode()
{
    if (m_node)
        disconnect(m_node.get(), nullptr, this, nullptr);
    m_node = NodeRef<GrammarNode>(m_document->currentGrammarNode());
    const int tab = m_document->selectedTab();
    m_pages->setCurrentIndex(tab == GrammarDocument::StructureTab ? 1
                             : tab == GrammarDocument::ElementTab ? 2 + m_document->selectedElementTab()
                                                                  : 0);
    if (!m_node)
        return;
    for (const Binding &binding : std::as_const(m_bindings))
        binding.show(m_node->value(binding.key));
    connect(m_node.get(), &GrammarNode::changed, this, [this](const QString &key) {
        for (const Binding &binding : std::as_const(m_bindings))
            if (binding.key == key)
                binding.show(m_node->value(key));
    });
}
