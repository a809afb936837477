// AppNotifications: the one hub of the application's notices, one signal per notice.
//
// A notice's object travels as the signal's argument: the sender, or a QVariantMap payload
// ("GrammarOpenedNotificationDictionaryKeyUTI", "UTI", "FileExtension", ...).
#pragma once
#include <QObject>
#include <QVariantMap>

#include "shell/SharedInstance.h"

class AppNotifications : public QObject, public SharedInstance<AppNotifications> {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void closeStartupPanel(QObject *sender);
    void grammarOpened(const QVariantMap &payload);
    void grammarClosed(QObject *sender);
    void grammarInstalled(const QVariantMap &payload);
    void installedGrammarsChanged(QObject *sender);
    void grammarNameChanged(QObject *grammar);
    void scriptAdded(QObject *script);
    void scriptRemoved(QObject *script);
    void scriptNameChanged(QObject *script);
    void hexViewFontChanged(QObject *preferences);
    void structuresChanged(QObject *sender);
};
