// HelpBook: the help pages (share/quilvar-pro/help/*.html) with their anchors
// "Quilvar_<topic>", and the manual Quilvar_Manual.pdf made from them at build time.
#pragma once
#include <QUrl>

namespace HelpBook {

QString helpFolder();
QString manualPath();

// The page holding the anchor "Quilvar_<topic>" with the anchor as fragment; the index page
// when no page holds it.
QUrl anchorUrl(const QString &topic);

} // namespace HelpBook
