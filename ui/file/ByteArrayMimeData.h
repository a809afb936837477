// ByteArrayMimeData: what the clipboard holds after a copy in a hex view. Lists the forms its
// controller offers and produces each only when asked; the clipboard deletes it when another
// party takes over, and the controller then drops its array.
#pragma once
#include <QMimeData>
#include <QPointer>

class PasteboardController;

class ByteArrayMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit ByteArrayMimeData(PasteboardController *controller);
    ~ByteArrayMimeData() override;

    // The copying view's controller; null once it is gone.
    PasteboardController *controller() const { return m_controller; }

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QPointer<PasteboardController> m_controller;
};
