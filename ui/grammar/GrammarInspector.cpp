#include "grammar/GrammarInspector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>

#include "grammar/GrammarDocument.h"
#include "grammar/GrammarNode.h"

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

void GrammarInspector::addFixedValueButtons(QFormLayout *form)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *count = new QLabel;
    auto *add = new QPushButton(tr("Add Fixed Value"));
    add->setObjectName(QStringLiteral("addFixedValue"));
    layout->addWidget(count);
    layout->addWidget(add);
    layout->addStretch();
    form->addRow(tr("Fixed values:"), row);
    connect(add, &QPushButton::clicked, m_document, &GrammarDocument::addFixedValue);
    m_bindings.append({QStringLiteral("fixedValues"), [this, count](const QVariant &) {
                           const QVariant list = m_node ? m_node->value(QStringLiteral("fixedValues"))
                                                        : QVariant();
                           count->setText(tr("%n value(s)", nullptr, int(list.toList().size())));
                       }});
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
}

QWidget *GrammarInspector::elementPage(int tab)
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    addCommonElementFields(form);
    switch (tab) {
    case 0: // binary
        addFixedValueButtons(form);
        break;
    case 1: // number
        addChoice(form, tr("Endianness:"), QStringLiteral("endian"), QStringLiteral("endianEntries"),
                  QStringLiteral("endianInherited"), kEndianValues);
        addChoice(form, tr("Signed:"), QStringLiteral("signedType"), QStringLiteral("signedEntries"),
                  QStringLiteral("signedTypeInherited"), kSignedValues);
        addLine(form, tr("Minimum:"), QStringLiteral("minValue"));
        addLine(form, tr("Maximum:"), QStringLiteral("maxValue"));
        addFixedValueButtons(form);
        break;
    case 2: // offset
        addLine(form, tr("Structure:"), QStringLiteral("referencedStructure"));
        addLine(form, tr("Additional offset:"), QStringLiteral("additionalOffset"));
        addCheck(form, tr("Follow null reference"), QStringLiteral("followNullReference"));
        break;
    case 3: // string
        addLine(form, tr("Encoding:"), QStringLiteral("encoding"));
        addLine(form, tr("Delimiter:"), QStringLiteral("delimiter"));
        addFixedValueButtons(form);
        break;
    case 4: // structure reference
        addLine(form, tr("Structure:"), QStringLiteral("referencedStructure"));
        break;
    case 5: // grammar reference
        addLine(form, tr("Grammar file:"), QStringLiteral("referencedFileName"));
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
