/*
 * Builds the find tool window and keeps it in step with its controller in both directions. What
 * the user types or picks goes from the widgets to the value model or the controller; their
 * valuesChanged and stateChanged signals come back through showValues and showState, which rewrite
 * the widgets from the model. The value fields and number options use signals that fire for user
 * actions alone, so this rewriting does not start another round. The window also measures the
 * result column in the font the delegate draws with and hands that width to the controller, which
 * supplies the context around a hit.
 */
#include "FindPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>

#include "file/CodepageList.h"
#include "shell/BinaryFormatter.h"
#include "shell/DigitGroupingDelegate.h"
#include "shell/HelpBook.h"
#include "shell/HexStringFormatter.h"

namespace {

// The row height, the context width and the delegate's drawing all take their font from here; with
// different fonts the measured context would no longer match the column.
QFont resultFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    return font;
}

// The context of a hit in the result font, the hit's characters in the highlight colour and
// hex digits in pairs.
class HitDelegate : public DigitGroupingDelegate {
public:
    // The lambda asks the controller for the find type whenever it is called, so a change of type
    // needs no new delegate.
    HitDelegate(const FindController &controller, QObject *parent)
        : DigitGroupingDelegate(
              [&controller](const QString &text) {
                  const int type = controller.findType();
                  // Hits of these two types are shown as characters, so they get no gaps.
                  if (type == FindController::Text || type == FindController::Printable)
                      return QList<int>();
                  return HexStringFormatter::groupingPositions(int(text.size()));
              },
              parent)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        DigitGroupingDelegate::initStyleOption(option, index);
        // Set after the base class has filled in the option, so that this font wins.
        option->font = resultFont();
    }

    QList<QTextLayout::FormatRange> formats(const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const override
    {
        QList<QTextLayout::FormatRange> ranges = DigitGroupingDelegate::formats(option, index);
        // A selected row keeps the colours of the base class, because the blue would be hard to
        // read on the selection background.
        if (!(option.state & QStyle::State_Selected)) {
            // HitRole packs two numbers into a point: x is the start of the hit in the text, y its
            // length.
            const QPoint hit = index.data(FindResultsModel::HitRole).toPoint();
            QTextLayout::FormatRange range;
            range.start = hit.x();
            range.length = hit.y();
            range.format.setForeground(QColor(0, 90, 220));
            ranges.append(range);
        }
        return ranges;
    }
};

// The box has no parent yet. Like the other widgets made in the constructor, it becomes a child of
// the panel, and is deleted with it, once its layout is installed there.
QComboBox *choice(const QStringList &items)
{
    auto *box = new QComboBox;
    box->addItems(items);
    return box;
}

// QLineEdit::setText moves the cursor to the end. The field being typed in already holds the
// model's text, so skipping equal text lets the user go on editing in the middle of it.
void setTextKeepingCursor(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

// The members m_controller and m_model are built before this body runs, so the model's own
// connections to the controller exist before those made below.
FindPanel::FindPanel(QWidget *document) : QWidget(document, Qt::Tool)
{
    setWindowTitle(tr("Find"));
    // The order is part of the contract with the controller: the index plus 1 is the find type, so
    // "Text" is 1 and "Printable strings" is 5.
    m_type = choice({tr("Text"), tr("Hex bytes"), tr("Number"), tr("Bit mask"),
                     tr("Printable strings")});
    m_text = new QLineEdit;
    m_encoding = new QLabel;
    m_encoding->setObjectName(QStringLiteral("encoding"));
    m_hex = new QLineEdit;
    m_hex->setValidator(new HexStringFormatter(m_hex));
    groupDigitsInField(m_hex, [](const QString &text) {
        return HexStringFormatter::groupingPositions(int(text.size()));
    });
    m_binary = new QLineEdit;
    m_binary->setValidator(new BinaryFormatter(m_binary));
    groupDigitsInField(m_binary, [](const QString &text) {
        return BinaryFormatter::groupingPositions(int(text.size()));
    });
    m_integer = new QLineEdit;
    // The index is the model's integer length as it stands, 0 for one byte to 3 for eight.
    m_integerLength = choice({tr("1 byte"), tr("2 bytes"), tr("4 bytes"), tr("8 bytes")});
    m_signed = choice({tr("Unsigned"), tr("Signed")});
    m_endian = choice({tr("Big endian"), tr("Little endian")});
    m_float = new QLineEdit;
    m_floatLength = choice({tr("Half (2 bytes)"), tr("Single (4 bytes)"), tr("Double (8 bytes)")});
    m_runLength = new QSpinBox;
    // Set before valueChanged is connected, so a clamp of the spin box's initial value does not
    // reach the controller.
    m_runLength->setRange(FindController::kMinimumRunChoice, FindController::kMaximumRunChoice);
    m_longer = new QCheckBox(tr("Also longer strings"));
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_count = new QLabel;
    m_notice = new QLabel;
    m_cancel = new QPushButton(tr("Cancel"));
    auto *help = new QPushButton(tr("Help"));
    m_table = new QTableView;
    m_table->setModel(&m_model);
    m_table->setItemDelegateForColumn(FindResultsModel::ContentColumn, new HitDelegate(m_controller, m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // All rows get one height, taken from the result font, since the delegate does not draw with
    // the table's own font.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(QFontMetrics(resultFont()).height() + 4);
    // The content column is the last one, so resizing the window changes its width, and the
    // sectionResized connection below then recomputes the context.
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(FindResultsModel::NumberColumn, 70);

    auto *form = new QFormLayout;
    form->addRow(tr("Find:"), m_type);
    auto *textRow = new QHBoxLayout;
    textRow->addWidget(m_text, 1);
    textRow->addWidget(m_encoding);
    form->addRow(tr("Text:"), textRow);
    form->addRow(tr("Hex:"), m_hex);
    form->addRow(tr("Binary:"), m_binary);
    auto *integerRow = new QHBoxLayout;
    integerRow->addWidget(m_integer, 1);
    integerRow->addWidget(m_integerLength);
    integerRow->addWidget(m_signed);
    integerRow->addWidget(m_endian);
    form->addRow(tr("Integer:"), integerRow);
    auto *floatRow = new QHBoxLayout;
    floatRow->addWidget(m_float, 1);
    floatRow->addWidget(m_floatLength);
    form->addRow(tr("Float:"), floatRow);
    auto *runRow = new QHBoxLayout;
    runRow->addWidget(m_runLength);
    runRow->addWidget(m_longer);
    runRow->addStretch();
    form->addRow(tr("Minimum length:"), runRow);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(m_progress, 1);
    statusRow->addWidget(m_count);
    statusRow->addWidget(m_cancel);
    statusRow->addWidget(help);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(statusRow);
    layout->addWidget(m_notice);
    layout->addWidget(m_table, 1);
    resize(640, 520);

    FindValueModel &value = m_controller.value();
    connect(m_type, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_controller.setFindType(index + 1);
        updateContextWidth();
    });
    // textEdited is sent for typing but not for setText. With textChanged, every derived form
    // written by showValues would come back as if the user had typed it.
    connect(m_text, &QLineEdit::textEdited, &value, &FindValueModel::setStringValue);
    connect(m_hex, &QLineEdit::textEdited, &value, &FindValueModel::setHexValue);
    connect(m_binary, &QLineEdit::textEdited, &value, &FindValueModel::setBinaryValue);
    connect(m_integer, &QLineEdit::textEdited, &value, &FindValueModel::setIntegerValue);
    connect(m_float, &QLineEdit::textEdited, &value, &FindValueModel::setFloatValue);
    // activated, unlike currentIndexChanged, is not sent when showValues sets the index.
    connect(m_integerLength, &QComboBox::activated, &value, &FindValueModel::setIntegerLength);
    connect(m_signed, &QComboBox::activated, &value,
            [&value](int index) { value.setNumberSigned(index == 1); });
    connect(m_endian, &QComboBox::activated, &value, &FindValueModel::setNumberEndian);
    // The box starts at half precision, which is length 1 in the model, so the indexes 0 to 2
    // become the lengths 1 to 3.
    connect(m_floatLength, &QComboBox::activated, &value,
            [&value](int index) { value.setFloatLength(index + 1); });
    connect(m_runLength, &QSpinBox::valueChanged, &m_controller,
            &FindController::setStringSearchLength);
    connect(m_longer, &QCheckBox::toggled, &m_controller, &FindController::setFindLongerStrings);
    connect(m_cancel, &QPushButton::clicked, &m_controller, &FindController::cancelSearch);
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    // openUrl is looked up at the click, so a function assigned after construction is the one
    // used.
    connect(help, &QPushButton::clicked, this,
            [this] { openUrl(HelpBook::anchorUrl(QStringLiteral("Find"))); });
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { m_controller.findingDoubleClicked(index.row()); });
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section) {
                if (section == FindResultsModel::ContentColumn)
                    updateContextWidth();
            });
    connect(&value, &FindValueModel::valuesChanged, this, &FindPanel::showValues);
    connect(&m_controller, &FindController::stateChanged, this, &FindPanel::showState);
    // Slots run in the order they were connected. The model connected to this signal in its
    // constructor, so its reset, which clears the selection, has ended by now and the first row
    // can be selected.
    connect(&m_controller, &FindController::findResultsReset, this, [this] {
        if (m_model.rowCount() > 0)
            m_table->selectRow(0);
    });
    // The options come from the controller. valueChanged and toggled are already connected, so a
    // value that changes the widget is also passed back to the controller.
    m_runLength->setValue(m_controller.stringSearchLength());
    m_longer->setChecked(m_controller.findLongerStrings());
    // No signal has arrived yet, so the first contents are fetched by hand.
    showValues();
    showState();
}

// Runs after a change in any form and refreshes them all, since one edit can also change the
// number options: typing -5 as an unsigned integer switches the choice to "Signed".
void FindPanel::showValues()
{
    const FindValueModel &value = m_controller.value();
    setTextKeepingCursor(m_text, value.stringValue());
    setTextKeepingCursor(m_hex, value.hexValue());
    setTextKeepingCursor(m_binary, value.binaryValue());
    setTextKeepingCursor(m_integer, value.integerValue());
    setTextKeepingCursor(m_float, value.floatValue());
    m_integerLength->setCurrentIndex(value.integerLength());
    m_signed->setCurrentIndex(value.numberSigned() ? 1 : 0);
    m_endian->setCurrentIndex(value.numberEndian());
    m_endian->setEnabled(value.endianEnabled());
    // The lengths 0 and 1 both mean half precision and share index 0; length 3 gives index 2.
    m_floatLength->setCurrentIndex(std::max(value.floatLength(), 1) - 1);
    m_encoding->setText(CodepageList::title(value.currentEncoding()));
    updateContextWidth();
}

void FindPanel::showState()
{
    m_progress->setValue(int(m_controller.progressPercent()));
    m_progress->setVisible(m_controller.searching());
    m_cancel->setEnabled(m_controller.searching());
    const int64_t count = m_controller.resultCount();
    m_count->setText(count == 1 ? tr("1 hit") : tr("%1 hits").arg(count));
    // A failed read takes precedence over the hit limit, as there is room for one notice.
    m_notice->setText(m_controller.readFailed()     ? tr("The file could not be read to its end.")
                      : m_controller.limitReached() ? tr("The list ends at %1 hits.")
                                                          .arg(FindOperation::kHitLimit)
                                                    : QString());
    // An empty notice is hidden, which leaves its space to the table.
    m_notice->setVisible(!m_notice->text().isEmpty());
}

void FindPanel::updateContextWidth()
{
    // Measured in fractions of a pixel over ten characters, so that the rounding of a single
    // character's width does not add up across the column.
    const QFontMetricsF metrics(resultFont());
    const double digits = metrics.horizontalAdvance(QStringLiteral("1234567890"));
    m_controller.computePreAndPostBytes(m_table->columnWidth(FindResultsModel::ContentColumn),
                                        digits, digits);
}

void FindPanel::showEvent(QShowEvent *event)
{
    // The controller gets the current column width before it learns that the panel is visible, so
    // anything it starts then already uses that width.
    QWidget::showEvent(event);
    updateContextWidth();
    m_controller.setVisible(true);
}

void FindPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_controller.setVisible(false);
}

void FindPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Closing hides the window without deleting it, and hideEvent then tells the controller.
        // Escape with a modifier goes to the base class.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
