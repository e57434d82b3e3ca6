#pragma once

#include "extension/ui/kit/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QScrollArea>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AiRun;
class AiStreamView;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The scrolling frame of an AI sheet: as tall as its content wants (the sheet caps it), so a
// long answer scrolls instead of pushing the buttons away.
class AiSheetScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit AiSheetScroll(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;
};

// The run of a sheet: the hint while there is none, else the stream view of the current run.
// It owns the run (a new one disposes the old) and tells of every change of the run.
class AiRunSlot : public QWidget {
    Q_OBJECT
public:
    AiRunSlot(const QString &hint, const QString &waitingLabel, QWidget *parent = nullptr);
    ~AiRunSlot() override;

    AiRun *run() const { return _run; }
    // Disposes the current run and shows `run` (the slot takes it); null shows the hint.
    void setRun(AiRun *run);
    bool running() const;
    bool usable() const;
    // The run's text ("" without a run).
    QString text() const;
    AiStreamView *streamView() const { return _view; }

signals:
    void changed();

private:
    QString _waitingLabel;
    QLabel *_hint;
    AiRun *_run = nullptr;
    AiStreamView *_view = nullptr;
};

// A wrapping row of choice chips, one per name ("<prefix>-<name>"), one of them chosen.
class AiChipRow : public QWidget {
    Q_OBJECT
public:
    AiChipRow(const QString &keyPrefix, const QStringList &names, const QStringList &labels, int chosen,
              std::function<void(int)> onSelect, QWidget *parent = nullptr);
    int chosen() const { return _chosen; }

private:
    QList<QPushButton *> _chips;
    int _chosen;
};

// The column of an AI sheet's content, with the sheets' margins and spacing.
QVBoxLayout *aiSheetColumn(QWidget *sheet, int spacing = 12);
// A dense outlined multi-line field between `minLines` and `maxLines` high.
QPlainTextEdit *aiTextField(const QString &key, const QString &hint, int minLines, int maxLines, QWidget *parent = nullptr);
// A small body text (hints and notes).
QLabel *aiHint(const QString &text, QWidget *parent = nullptr);
// A bounded, scrolling box on the highest surface colour holding `text` (at most 96 high).
QWidget *aiQuoteBox(const QString &key, const QString &text, QWidget *parent = nullptr);

// Opens `content` (an AI sheet: `result()` and a `finished()` signal) in a bottom sheet over
// the window of `context` and completes with its result when it closes; dismissing it yields
// none. The sheet is deleted after it closed, which disposes its run.
template<class Sheet>
QCoro::Task<decltype(std::declval<Sheet &>().result())> openAiSheet(QWidget *context, Sheet *content,
                                                                     double maxHeightFraction = 0.9)
{
    using Result = decltype(std::declval<Sheet &>().result());
    auto result = std::make_shared<Result>();
    auto *scroll = new AiSheetScroll(content);
    // A sheet that names where the keys start gets the focus there.
    if (content->focusProxy())
        scroll->setFocusProxy(content);
    QPointer<BottomSheet> sheet = BottomSheet::open(context, scroll, maxHeightFraction);
    if (!sheet)
        co_return Result{};
    QObject::connect(content, &Sheet::finished, sheet.data(), [sheet, content, result] {
        *result = content->result();
        if (sheet)
            sheet->dismiss();
    });
    auto closed = BottomSheet::closedOf(sheet);
    co_await closed;
    co_return *result;
}
