#pragma once

#include "extension/ui/kit/text_styles.h"

#include <QLabel>

#include <optional>

// A text in which the local parts of e-mail addresses are set in `weight`; "@" and the domain
// stay plain. The text (names, addresses from mail) is always shown literally: every span is
// escaped before it reaches the label's rich text. With a line limit of 1 and an elide mode
// the text is cut to the width with an ellipsis.
class EmailAddressText : public QLabel {
    Q_OBJECT
public:
    EmailAddressText(const QString &text, TextStyle style = TextStyle::bodyMedium, int weight = QFont::DemiBold,
                     std::optional<int> maxLines = std::nullopt, Qt::TextElideMode elide = Qt::ElideNone,
                     QWidget *parent = nullptr);

    const QString &fullText() const { return _text; }
    void setFullText(const QString &text);

    // The rich text for `text` with local parts in `weight`.
    static QString richTextFor(const QString &text, int weight);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    bool elidesToOneLine() const { return _elide != Qt::ElideNone && _maxLines && *_maxLines <= 1; }
    QFont emphasisedFont() const;

    QString _text;
    int _weight;
    std::optional<int> _maxLines;
    Qt::TextElideMode _elide;
};
