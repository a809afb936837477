// The extra tab of the print dialog: the byte range to print and whether the text column,
// the selections and the structures' colours are printed. Its values live in the settings
// under "posFrom", "posTo", "printText", "printSelection" and "colorStructures"; a start past
// the end moves the end up, an end before the start moves the start down.
#pragma once
#include <QWidget>

#include <cstdint>

class ByteSelection;
class QCheckBox;
class QLineEdit;

struct PrintRange {
    int64_t posFrom = 0;
    int64_t posTo = -1; // −1: an empty file, nothing to print
    bool printText = true;
    bool printSelection = false;
    bool colorStructures = true;
};

class PrintAccessoryViewController : public QWidget {
    Q_OBJECT
public:
    explicit PrintAccessoryViewController(QWidget *parent = nullptr);

    // The whole file: posTo = size − 1.
    void setFileSize(int64_t size);
    // A selection longer than one byte becomes the range; printing selections is offered only
    // with one.
    void setSelection(const ByteSelection *selection);
    void setPosFrom(int64_t position);
    void setPosTo(int64_t position);
    void setPrintText(bool print);
    void setPrintSelection(bool print);
    void setColorStructures(bool color);
    // Without results the colour choice is not offered.
    void setResultsAvailable(bool available);
    const PrintRange &range() const { return m_range; }
    bool printSelectionEnabled() const { return m_printSelectionEnabled; }

    // Reads the three choices from the settings (absent: text and colours on, selections off)
    // and writes all five back.
    void readSettings();
    void writeSettings() const;

private:
    void showRange();

    PrintRange m_range;
    bool m_printSelectionEnabled = false;
    QLineEdit *m_from;
    QLineEdit *m_to;
    QCheckBox *m_text;
    QCheckBox *m_selection;
    QCheckBox *m_colors;
};
