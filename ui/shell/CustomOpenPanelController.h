// CustomOpenPanelController: the open dialog, a non-native QFileDialog for several existing
// files with a "Show hidden files" box. A folder set with setDirectoryURL() holds for the
// next run only; the run after it starts where plain runs were.
#pragma once
#include <QObject>
#include <QStringList>

class QCheckBox;
class QFileDialog;

class CustomOpenPanelController : public QObject {
    Q_OBJECT
public:
    explicit CustomOpenPanelController(QObject *parent = nullptr);
    ~CustomOpenPanelController() override;

    QFileDialog *openPanel() const { return m_panel; }
    QCheckBox *showHiddenFilesButton() const { return m_showHiddenFilesButton; }

    bool showHiddenFiles() const { return m_showHiddenFiles; }
    void showHiddenFilesChanged(bool on);

    bool pathWasSet() const { return m_pathWasSet; }
    void setDirectoryURL(const QString &folder);

    // Runs the dialog modally; the chosen paths in order, or an empty list when cancelled.
    QStringList showOpenDialog();

private:
    QFileDialog *m_panel;
    QCheckBox *m_showHiddenFilesButton;
    QString m_plainFolder;
    bool m_showHiddenFiles = false;
    bool m_pathWasSet = false;
};
