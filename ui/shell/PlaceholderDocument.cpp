#include "shell/PlaceholderDocument.h"

#include <QFileInfo>
#include <QLabel>

#include "trace.h"

static const char kSource[] = "ui/shell/PlaceholderDocument";

RC PlaceholderDocument::readFromFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return TRACE_RC(RC_NOT_FOUND);
    m_size = info.size();
    return 0;
}

QString PlaceholderDocument::summary() const
{
    if (filePath().isEmpty())
        return tr("No file");
    return tr("%1\n%2 bytes").arg(filePath()).arg(m_size);
}

QWidget *PlaceholderDocument::makeCentralWidget()
{
    auto *label = new QLabel(summary());
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(this, &DorvaneDocument::filePathChanged, label,
            [this, label] { label->setText(summary()); });
    return label;
}
