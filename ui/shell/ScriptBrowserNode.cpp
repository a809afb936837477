/*
 * Builds the HTML shared by the class browser's pages. A page is htmlPrefix, a body and
 * htmlSuffix; the prefix reads the application palette on every call, so a page built after a
 * palette change has the new colours.
 */
#include "shell/ScriptBrowserNode.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

// Colour channels are cut to whole numbers from 0 to 255 and alpha stays a fraction: opaque white
// gives "rgba(255,255,255,1.000000)".
QString rgba(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    // QString::number writes the C locale's point whatever the process locale.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(int(rgb.redF() * 255))
        .arg(int(rgb.greenF() * 255))
        .arg(int(rgb.blueF() * 255))
        .arg(QString::number(rgb.alphaF(), 'f', 6));
}

} // namespace

QString ScriptBrowserNode::verboseHTMLText() const
{
    return QStringLiteral("<i>%1</i>").arg(name.toHtmlEscaped());
}

QString ScriptBrowserNode::htmlPrefix()
{
    const QPalette palette = QGuiApplication::palette();
    return QStringLiteral("<html><head><style>body {  background-color: %1;  color: %2;}</style>"
                          "</head><body>")
        .arg(rgba(palette.color(QPalette::Base)), rgba(palette.color(QPalette::Text)));
}

QString ScriptBrowserNode::htmlSuffix()
{
    return QStringLiteral("</body></html>");
}

QString ScriptBrowserNode::defaultText()
{
    return htmlPrefix() + htmlSuffix();
}
