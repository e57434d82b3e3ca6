/*
 * Caches the size hints and a few recent heights of a QLabel, because measuring wrapped text is
 * costly. Each query first compares the label's present inputs with those of the last measurement
 * and drops the kept results when they differ. A miss goes to QLabel, and its answer is kept. The
 * cache is mutable state written from const methods.
 */
#include "extension/ui/kit/measured_label.h"

#include <algorithm>

MeasuredLabel::MeasuredLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
}

bool MeasuredLabel::Inputs::operator==(const Inputs &other) const
{
    return settings == other.settings && margin == other.margin && indent == other.indent && frame == other.frame
           && dpi == other.dpi && minimum == other.minimum && margins == other.margins && policy == other.policy
           && text == other.text && font == other.font;
}

MeasuredLabel::Inputs MeasuredLabel::currentInputs() const
{
    Inputs inputs;
    inputs.text = text();
    inputs.font = font();
    inputs.margins = contentsMargins();
    inputs.minimum = minimumSize();
    inputs.frame = frameWidth();
    inputs.margin = margin();
    inputs.indent = indent();
    // Packs four settings into separate bits: alignment below bit 16, word wrap at 16, text format
    // from 17, interaction flags from 20.
    inputs.settings = int(alignment()) | (int(wordWrap()) << 16) | (int(textFormat()) << 17)
                      | (int(textInteractionFlags()) << 20);
    inputs.policy = sizePolicy();
    // One key for both axes: 96 by 96 dpi gives 96096.
    inputs.dpi = logicalDpiX() * 1000 + logicalDpiY();
    return inputs;
}

void MeasuredLabel::checkInputs() const
{
    Inputs now = currentInputs();
    if (now == _inputs)
        return;
    _inputs = std::move(now);
    _sizeHint.reset();
    _minimumSizeHint.reset();
    _heightCount = 0;
}

QSize MeasuredLabel::keptOrMeasured(bool minimum) const
{
    checkInputs();
    std::optional<QSize> &kept = minimum ? _minimumSizeHint : _sizeHint;
    if (!kept) {
        ++_measurements;
        kept = minimum ? QLabel::minimumSizeHint() : QLabel::sizeHint();
    }
    return *kept;
}

QSize MeasuredLabel::sizeHint() const
{
    return keptOrMeasured(false);
}

QSize MeasuredLabel::minimumSizeHint() const
{
    return keptOrMeasured(true);
}

int MeasuredLabel::heightForWidth(int width) const
{
    checkInputs();
    for (int i = 0; i < _heightCount; ++i)
        if (_heights[i].first == width)
            return _heights[i].second;
    ++_measurements;
    const int height = QLabel::heightForWidth(width);
    // With four heights kept this is 3, so the shift overwrites the oldest entry and the count
    // stays 4.
    const int kept = std::min(_heightCount, kHeights - 1);
    for (int i = kept; i > 0; --i)
        _heights[i] = _heights[i - 1];
    _heights[0] = {width, height};
    _heightCount = kept + 1;
    return height;
}
