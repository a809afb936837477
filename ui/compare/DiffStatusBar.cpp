/*
 * Lays out one row of algorithm label and pop-up, progress bar and status text; the widgets are
 * made without a parent and the layout hands them to this one.
 */
#include "compare/DiffStatusBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

DiffStatusBar::DiffStatusBar(const QStringList &algorithms, QWidget *parent)
    : QWidget(parent), m_algorithms(new QComboBox), m_progress(new QProgressBar),
      m_status(new QLabel)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 4);
    auto *label = new QLabel(tr("A&lgorithm:"));
    label->setBuddy(m_algorithms);
    layout->addWidget(label);
    m_algorithms->addItems(algorithms);
    m_algorithms->setAccessibleName(tr("Diff algorithm"));
    layout->addWidget(m_algorithms);
    m_progress->setRange(0, 100);
    m_progress->setMaximumWidth(160);
    m_progress->setTextVisible(false);
    // Stays hidden until the document's progressIndicatorHiddenChanged, connected in the compare
    // view, shows it.
    m_progress->hide();
    layout->addWidget(m_progress);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status, 1);
}
