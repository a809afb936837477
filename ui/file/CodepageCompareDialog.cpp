/*
 * Connects the compare controller to two line edits, a combo box, a label and a sorted table. What
 * the user types or picks goes to the controller, and its change signals then update the other
 * widgets, so the fields never convert into each other directly. The table sees the controller
 * through a sorting proxy, which means that a row number from the view is not a row number of the
 * controller.
 */
#include "file/CodepageCompareDialog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "file/CodepageList.h"
#include "shell/HelpBook.h"

CodepageCompareDialog::CodepageCompareDialog(QWidget *parent)
    : QDialog(parent), m_hex(new QLineEdit), m_text(new QLineEdit), m_encoding(new QComboBox),
      m_language(new QLabel), m_sorted(new QSortFilterProxyModel(this)), m_table(new QTableView)
{
    setWindowTitle(tr("Compare Code Pages"));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_hex->setFont(fixed);
    // The box is filled before its index signal is connected below, so building the dialog does
    // not set the controller's code page.
    CodepageList::fill(m_encoding, m_controller.currentEncoding());
    m_sorted->setSourceModel(&m_controller);
    // Confidences have to compare as numbers: as text, "9" would rank above "80".
    m_sorted->setSortRole(CodepageCompareController::SortRole);
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(CodepageCompareController::Confidence, Qt::DescendingOrder);
    m_table->verticalHeader()->hide();
    // A fixed height spares the view from measuring row contents, which would ask for the texts of
    // rows and so convert them.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->resizeSection(CodepageCompareController::Encoding, 160);
    m_table->horizontalHeader()->setSectionResizeMode(CodepageCompareController::TextRepresentation,
                                                      QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(CodepageCompareController::HexRepresentation,
                                                      QHeaderView::Stretch);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *fields = new QFormLayout;
    fields->addRow(tr("Hex:"), m_hex);
    fields->addRow(tr("Text:"), m_text);
    fields->addRow(tr("Code page:"), m_encoding);
    fields->addRow(tr("Probable language:"), m_language);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);
    resize(820, 560);

    // The Close button has the reject role, so pressing it arrives here.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] {
        QDesktopServices::openUrl(HelpBook::anchorUrl(QStringLiteral("CodepageCompare")));
    });
    // textEdited fires for typing but not for setText(), so the values written back below do not
    // return to the controller as edits.
    connect(m_hex, &QLineEdit::textEdited, &m_controller, &CodepageCompareController::setHexValue);
    connect(m_text, &QLineEdit::textEdited, &m_controller,
            &CodepageCompareController::setStringValue);
    // This signal also fires when select() moves the index, so a change that began in the
    // controller passes through here again.
    connect(m_encoding, &QComboBox::currentIndexChanged, &m_controller, [this](int index) {
        m_controller.setCurrentEncoding(m_encoding->itemData(index).toString());
    });
    connect(&m_controller, &CodepageCompareController::hexValueChanged, this,
            [this](const QString &hex) {
                // setText() moves the cursor to the end and drops the undo history, so the field
                // being typed in is left alone when it already holds the value.
                if (m_hex->text() != hex)
                    m_hex->setText(hex);
            });
    connect(&m_controller, &CodepageCompareController::stringValueChanged, this,
            [this](const QString &text) {
                if (m_text->text() != text)
                    m_text->setText(text);
            });
    connect(&m_controller, &CodepageCompareController::currentEncodingChanged, m_encoding,
            [this](const QString &encoding) { CodepageList::select(m_encoding, encoding); });
    connect(&m_controller, &CodepageCompareController::languageChanged, m_language,
            &QLabel::setText);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        // The proxy reorders rows, so the clicked index is mapped back first; otherwise another
        // row's code page would be chosen.
        m_controller.encodingDoubleClicked(m_sorted->mapToSource(index).row());
    });
}
