#include "shell/PlaceholderDocument.h"

#include <QFileInfo>
#include <QLabel>

#include <QAction>

#include "file/CompleteHexView.h"
#include "file/DocumentFindCommands.h"
#include "file/HexView.h"
#include "file/HexViewPrintCommand.h"
#include "file/SelectionController.h"
#include "gio.h"
#include "trace.h"

static const char kSource[] = "ui/shell/PlaceholderDocument";

PlaceholderDocument::~PlaceholderDocument()
{
    if (m_array && ByteArrayDestroy(m_array))
        TRACE_DESTROY_FAILED(m_array, "ByteArrayDestroy");
}

// The file's bytes are read on demand through a file storage: a huge file opens at once.
RC PlaceholderDocument::readFromFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return TRACE_RC(RC_NOT_FOUND);
    m_size = info.size();
    BYTEARRAY *array = nullptr;
    GIO *stream = nullptr;
    BYTESTORAGE *storage = nullptr;
    RC rc = ByteArrayCreate(&array);
    if (!rc)
        rc = GioCreateFile(&stream);
    if (!rc)
        rc = GioOpenFile(stream, GIO_OPEN_READ, QFile::encodeName(path).constData());
    if (!rc)
        rc = ByteStorageCreateFromFile(&storage, stream);
    if (!rc)
        rc = ByteArrayAppend(array, storage);
    if (storage)
        ByteStorageDestroy(storage);
    if (stream)
        GioDestroy(stream);
    if (rc) {
        if (array)
            ByteArrayDestroy(array);
        return TRACE_RC(rc);
    }
    if (m_array)
        ByteArrayDestroy(m_array);
    m_array = array;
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
    if (!m_array) {
        auto *label = new QLabel(summary());
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
    auto *complete = new CompleteHexView;
    m_selection = new SelectionController(complete);
    m_selection->setEditEnabled(false);
    HexView *view = complete->hexView();
    view->setByteArray(m_array);
    view->setSelectionController(m_selection);
    connect(this, &DorvaneDocument::filePathChanged, view,
            [this, view] { view->setByteArray(m_array); });
    // The file document's find and print commands, by their keys until it has its menus.
    auto *find = new DocumentFindCommands(complete, view, m_array);
    auto *print = new HexViewPrintCommand(complete, view);
    const auto addCommand = [complete](const QString &text, const QKeySequence &keys,
                                       auto receiver, auto slot) {
        QAction *action = new QAction(text, complete);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, receiver, slot);
        complete->addAction(action);
    };
    addCommand(tr("Find…"), QKeySequence::Find, find, &DocumentFindCommands::find);
    addCommand(tr("Find using selection"), QKeySequence(Qt::CTRL | Qt::Key_E), find,
               &DocumentFindCommands::findUsingSelection);
    addCommand(tr("Print…"), QKeySequence::Print, print, &HexViewPrintCommand::print);
    view->setFocus();
    return complete;
}
