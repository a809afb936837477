/*
 * Passes each clipboard request on to the controller at the moment it is made, so no bytes are
 * stored here.
 */
#include "file/ByteArrayMimeData.h"

#include "file/PasteboardController.h"

ByteArrayMimeData::ByteArrayMimeData(PasteboardController *controller) : m_controller(controller)
{
}

ByteArrayMimeData::~ByteArrayMimeData()
{
    // The controller may be gone first; the guarded pointer is then null and there is nobody to
    // tell.
    if (m_controller)
        m_controller->pasteboardChangedOwner(this);
}

QStringList ByteArrayMimeData::formats() const
{
    return m_controller ? m_controller->offeredTypes() : QStringList();
}

bool ByteArrayMimeData::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

QVariant ByteArrayMimeData::retrieveData(const QString &mimeType, QMetaType) const
{
    return m_controller ? m_controller->provideDataForType(mimeType) : QVariant();
}
