// Build tool: renders the help pages, in the order given, into the manual as one PDF.
// helpmanual OUTPUT.pdf PAGE.html...
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char **argv)
{
    // Has to be set before the application object is made, which loads the platform plugin;
    // offscreen lets the build run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // The program's name counts as an argument, so three means an output and at least one page.
    if (arguments.size() < 3) {
        fprintf(stderr, "%s OUTPUT.pdf PAGE.html...\n", argv[0]);
        return 2;
    }
    QString html;
    for (const QString &path : arguments.mid(2)) {
        QFile page(path);
        // An unreadable page ends the run before the PDF writer is created, so no manual is begun
        // with a page missing.
        if (!page.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        html += QString::fromUtf8(page.readAll());
    }
    QPdfWriter writer(arguments.at(1));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setTitle(QStringLiteral("Quilvar Pro Manual"));
    writer.setCreator(QStringLiteral("Quilvar Pro"));
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    document.setHtml(html);
    document.print(&writer);
    return 0;
}
