// PreferencesController: the logic of the one preferences window: its pages with the height
// and help anchor of each, the hex-view font ("HexViewFont", DejaVu Sans Mono 10 when none is
// stored) with its change notices, the reset of the fifteen colours, and the updater's
// settings.
#pragma once
#include <QFont>
#include <QObject>
#include <QStringList>

#include <optional>

#include "shell/SharedInstance.h"

class Settings;

class PreferencesController : public QObject, public SharedInstance<PreferencesController> {
    Q_OBJECT
public:
    struct Page {
        QString identifier;
        int height;
        QString helpAnchor; // topic after "Quilvar_"
    };
    static const QList<Page> &allPages();
    static const QStringList &colorKeys();

    explicit PreferencesController(Settings &settings, QObject *parent = nullptr);

    // The pages shown; "updates" is removed at start (nothing here fetches updates).
    const QList<Page> &pages() const { return m_pages; }
    void removeTab(const QString &identifier);
    // The window height of the page; nothing for an identifier without a page.
    std::optional<int> heightForPage(const QString &identifier) const;
    QString helpAnchorForPage(const QString &identifier) const;

    static QFont defaultHexViewFont();
    // The stored font, or the default one.
    static QFont hexViewFont(const Settings *settings);
    QFont hexViewFont() const { return hexViewFont(&m_settings); }
    QString hexViewFontName() const { return hexViewFont().family(); }
    // Stores the font, then tells hexViewFontNameChanged and the application's notice once.
    void setHexViewFont(const QFont &font);
    // Removes the colour keys: the registered colours apply again.
    void resetColors();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    bool sendsSystemProfile() const;
    void setSendsSystemProfile(bool on);
    double updateCheckInterval() const;
    void setUpdateCheckInterval(double seconds);

signals:
    void hexViewFontNameChanged(const QString &name);

private:
    Settings &m_settings;
    QList<Page> m_pages;
};
