#pragma once

#include <QLabel>

#include <optional>
#include <utility>

// A label of wrapping text that measures its text once for what it is measured with. A wrapping
// label lays its text out for every size asked of it, and a layout asks again each time anything
// in it changes (a selectable one lays out a whole text document each time): this one keeps its
// sizes, and its heights for the last few widths, and measures again only when the text, the
// font, the margins or a setting that shapes the text is not what it measured with.
class MeasuredLabel : public QLabel {
    Q_OBJECT
public:
    explicit MeasuredLabel(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // How many sizes were measured rather than taken from what was kept.
    int measurements() const { return _measurements; }

private:
    // What the sizes of a label's text depend on.
    struct Inputs {
        QString text;
        QFont font;
        QMargins margins;
        QSize minimum;
        int frame = 0;
        int margin = 0;
        int indent = 0;
        int settings = 0;  // alignment, word wrap, text format and interaction, as one key
        QSizePolicy policy;
        int dpi = 0;
        bool operator==(const Inputs &other) const;
    };
    Inputs currentInputs() const;
    // Forgets what was measured when what it was measured with changed.
    void checkInputs() const;
    // The size hint (or the minimum one) kept, measured as a label measures it when none is.
    QSize keptOrMeasured(bool minimum) const;

    static constexpr int kHeights = 4;
    mutable Inputs _inputs;
    mutable std::optional<QSize> _sizeHint;
    mutable std::optional<QSize> _minimumSizeHint;
    mutable std::pair<int, int> _heights[kHeights];  // width and height, the latest first
    mutable int _heightCount = 0;
    mutable int _measurements = 0;
};
