#include "shell/PreferencesController.h"

#include "shell/AppNotifications.h"
#include "shell/Settings.h"

namespace {

const QString kHexViewFont = QStringLiteral("HexViewFont");

} // namespace

const QList<PreferencesController::Page> &PreferencesController::allPages()
{
    static const QList<Page> pages = {
        {QStringLiteral("updates"), 400, QStringLiteral("Preferences_Updates")},
        {QStringLiteral("colors"), 560, QStringLiteral("Preferences_Colors")},
        {QStringLiteral("messages"), 230, QStringLiteral("Preferences_Messages")},
        {QStringLiteral("limits"), 400, QStringLiteral("Preferences_Limits")},
        {QStringLiteral("grammars"), 510, QStringLiteral("Preferences_Grammars")},
        {QStringLiteral("hexEditor"), 380, QStringLiteral("Preferences_HexEditor")},
    };
    return pages;
}

const QStringList &PreferencesController::colorKeys()
{
    static const QStringList keys = {
        QStringLiteral("hexViewBackgroundColor"),       QStringLiteral("hexViewLineColor"),
        QStringLiteral("hexViewTextColor"),             QStringLiteral("lineOffsetColor"),
        QStringLiteral("searchHighlightColor"),         QStringLiteral("mainSelectionFillColor"),
        QStringLiteral("mainSelectionStrokeColor"),     QStringLiteral("secondarySelectionFillColor"),
        QStringLiteral("secondarySelectionStrokeColor"), QStringLiteral("invalidCharColor"),
        QStringLiteral("diffEqualColor"),               QStringLiteral("diffDifferentColor"),
        QStringLiteral("diffInsertColor"),              QStringLiteral("diffDeleteColor"),
        QStringLiteral("diffNotPresentColor"),
    };
    return keys;
}

PreferencesController::PreferencesController(Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_pages(allPages())
{
    removeTab(QStringLiteral("updates"));
}

void PreferencesController::removeTab(const QString &identifier)
{
    m_pages.removeIf([&identifier](const Page &page) { return page.identifier == identifier; });
}

std::optional<int> PreferencesController::heightForPage(const QString &identifier) const
{
    for (const Page &page : m_pages)
        if (page.identifier == identifier)
            return page.height;
    return std::nullopt;
}

QString PreferencesController::helpAnchorForPage(const QString &identifier) const
{
    for (const Page &page : m_pages)
        if (page.identifier == identifier)
            return page.helpAnchor;
    return QString();
}

QFont PreferencesController::defaultHexViewFont()
{
    return QFont(QStringLiteral("DejaVu Sans Mono"), 10);
}

QFont PreferencesController::hexViewFont(const Settings *settings)
{
    if (!settings || settings->value(kHexViewFont).toString().isEmpty())
        return defaultHexViewFont();
    return settings->font(kHexViewFont);
}

void PreferencesController::setHexViewFont(const QFont &font)
{
    m_settings.setFont(kHexViewFont, font);
    emit hexViewFontNameChanged(font.family());
    if (AppNotifications *notices = AppNotifications::shared())
        emit notices->hexViewFontChanged(this);
}

void PreferencesController::resetColors()
{
    for (const QString &key : colorKeys())
        m_settings.remove(key);
}

bool PreferencesController::automaticallyChecksForUpdates() const
{
    return m_settings.value(QStringLiteral("AutomaticallyCheckForUpdates")).toBool();
}

void PreferencesController::setAutomaticallyChecksForUpdates(bool on)
{
    m_settings.setValue(QStringLiteral("AutomaticallyCheckForUpdates"), on);
}

bool PreferencesController::automaticallyDownloadsUpdates() const
{
    return m_settings.value(QStringLiteral("AutomaticallyDownloadUpdates")).toBool();
}

void PreferencesController::setAutomaticallyDownloadsUpdates(bool on)
{
    m_settings.setValue(QStringLiteral("AutomaticallyDownloadUpdates"), on);
}

bool PreferencesController::sendsSystemProfile() const
{
    return m_settings.value(QStringLiteral("SendSystemProfile")).toBool();
}

void PreferencesController::setSendsSystemProfile(bool on)
{
    m_settings.setValue(QStringLiteral("SendSystemProfile"), on);
}

double PreferencesController::updateCheckInterval() const
{
    return m_settings.value(QStringLiteral("UpdateCheckInterval")).toDouble();
}

void PreferencesController::setUpdateCheckInterval(double seconds)
{
    m_settings.setValue(QStringLiteral("UpdateCheckInterval"), seconds);
}
