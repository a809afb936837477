// A drag source of the end-to-end suites: a small window at the screen's top left whose press
// starts a drag of the files (and links, "scheme://…") named as the arguments, offered as a copy
// or a move with the move proposed, as a file manager's would. It prints "copy" or "move" each
// time a target says how it would take the drop, "dropped as copy", "… move", "… link" or
// "… nothing" when the drag ends, and runs until it is ended, since the target asks the source
// for the drag's data after the drop.
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <cstdio>

namespace {

const char *actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return "copy";
    case Qt::MoveAction:
        return "move";
    case Qt::LinkAction:
        return "link";
    default:
        return "nothing";
    }
}

void say(const char *format, const char *word)
{
    std::printf(format, word);
    std::fflush(stdout);
}

class DragSource : public QLabel {
public:
    explicit DragSource(const QList<QUrl> &urls) : QLabel(QStringLiteral("drag me")), m_urls(urls)
    {
        setWindowTitle(QStringLiteral("drag source"));
        setAlignment(Qt::AlignCenter);
        setGeometry(0, 0, 160, 100);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            if (action == Qt::CopyAction || action == Qt::MoveAction)
                say("%s\n", actionName(action));
        });
        say("dropped as %s\n", actionName(drag->exec(Qt::CopyAction | Qt::MoveAction,
                                                     Qt::MoveAction)));
    }

private:
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|LINK...\n", argv[0]);
        return 2;
    }
    QList<QUrl> urls;
    for (int i = 1; i < argc; i++) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        urls << (argument.contains(QStringLiteral("://")) ? QUrl(argument)
                                                          : QUrl::fromLocalFile(argument));
    }
    DragSource source(urls);
    source.show();
    return application.exec();
}
