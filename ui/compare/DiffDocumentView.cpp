/*
 * Builds the two-pane compare window and wires it to its document. makeSide() fills the pane and
 * path slots of one side, so both sides must be made before the constructor links the panes to
 * each other and connects the document's signals. User input goes to the document as calls on its
 * methods; results come back as signals that set the child widgets. The document is held by
 * reference, so it must outlive the calls made through it.
 */
#include "compare/DiffDocumentView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "compare/DiffDocument.h"
#include "compare/DiffStatusBar.h"
#include "compare/FocusRingScrollView.h"
#include "compare/PathControl.h"
#include "file/HexView.h"

DiffDocumentView::DiffDocumentView(DiffDocument &document, QWidget *parent)
    : QWidget(parent), m_document(document),
      m_status(new DiffStatusBar(DiffDocument::diffAlgorithms()))
{
    setObjectName(QStringLiteral("DiffDocument"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_split = new QSplitter(Qt::Horizontal);
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(makeSide(DiffDocument::Reference));
    m_split->addWidget(makeSide(DiffDocument::Candidate));
    // Handle 1 sits between the two sides; a splitter keeps its handle 0 hidden.
    m_split->handle(1)->setEnabled(false); // the divider cannot be dragged
    layout->addWidget(m_split, 1);
    layout->addWidget(m_status);
    // Each pane follows the other, so scrolling either one moves both.
    m_panes[0]->setSynchronizedScrollView(m_panes[1]);
    m_panes[1]->setSynchronizedScrollView(m_panes[0]);

    QComboBox *algorithms = m_status->algorithmPopUp();
    algorithms->setCurrentIndex(document.selectedDiffAlgorithm());
    // activated fires only on a user's choice, so neither the index set above nor one sent back by
    // selectedDiffAlgorithmChanged starts a new selection.
    connect(algorithms, &QComboBox::activated, &document, &DiffDocument::selectDiffAlgorithm);
    connect(&document, &DiffDocument::selectedDiffAlgorithmChanged, algorithms,
            &QComboBox::setCurrentIndex);
    connect(&document, &DiffDocument::statisticsChanged, m_status->statusLine(), &QLabel::setText);
    QProgressBar *progress = m_status->progressIndicator();
    // The bar takes whole numbers, so the fraction is cut: 99.7 shows as 99.
    connect(&document, &DiffDocument::progressChanged, progress,
            [progress](double percent) { progress->setValue(int(percent)); });
    connect(&document, &DiffDocument::progressIndicatorHiddenChanged, progress,
            &QWidget::setHidden);
    connect(&document, &DiffDocument::fileUrlChanged, this,
            [this](int side, const QString &path) { m_paths[side]->setPath(path); });
}

QWidget *DiffDocumentView::makeSide(int side)
{
    auto *container = new QWidget;
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(4, 4, 4, 0);
    auto *top = new QHBoxLayout;
    const bool reference = side == DiffDocument::Reference;
    auto *label = new QLabel(reference ? tr("&Reference:") : tr("&Candidate:"));
    m_paths[side] = new PathControl;
    // The path is read here because fileUrlChanged is connected only after both sides exist; a
    // file already set would otherwise stay unshown.
    m_paths[side]->setPath(m_document.fileUrl(DiffDocument::Side(side)));
    label->setBuddy(m_paths[side]);
    top->addWidget(label);
    top->addWidget(m_paths[side], 1);
    layout->addLayout(top);
    m_panes[side] = new FocusRingScrollView;
    layout->addWidget(m_panes[side], 1);

    connect(m_paths[side], &PathControl::chooseRequested, &m_document,
            reference ? &DiffDocument::openReferenceFileClicked
                      : &DiffDocument::openCandidateFileClicked);
    connect(m_paths[side], &PathControl::fileDropped, &m_document, [this, side](const QString &path) {
        m_document.updateFileUrl(DiffDocument::Side(side), path);
    });
    connect(m_panes[side], &FocusRingScrollView::frameChanged, &m_document,
            &DiffDocument::updateBytesPerLine);
    return container;
}

HexView *DiffDocumentView::hexView(int side) const
{
    return m_panes[side]->hexView();
}
