#pragma once

#include "features/ai/ai_prompts.h"
#include "features/compose/ai/compose_ai.h"

#include <QWidget>

#include <functional>
#include <optional>

class AiChipRow;
class AiRun;
class AiRunSlot;
class QCheckBox;
class QPlainTextEdit;
class QPushButton;

// The draft sheet: points, tone, length and (with a subject) whether to pass the subject;
// "生成" starts a draft, "插入正文" closes the sheet with the answer (not yet cleaned).
class AiDraftSheet : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::function<AiRun *(const DraftRequest &)> start;
        QString subject;
        RewriteTone tone = RewriteTone::polish;
        DraftLength length = DraftLength::medium;
        std::optional<QString> sourceLabel;
    };

    explicit AiDraftSheet(Inputs inputs, QWidget *parent = nullptr);

    std::optional<QString> result() const { return _result; }
    AiRun *run() const;
    void generate();

signals:
    void finished();

private:
    void refresh();

    Inputs _inputs;
    RewriteTone _tone;
    DraftLength _length;
    bool _useSubject = true;
    std::optional<QString> _result;
    QPlainTextEdit *_points = nullptr;
    QCheckBox *_subject = nullptr;
    AiRunSlot *_slot = nullptr;
    QPushButton *_retry = nullptr;
    QPushButton *_generate = nullptr;
    QPushButton *_insert = nullptr;
};

// The polish sheet: tone and an optional extra requirement; "替换全文" closes it with the
// answer. Title, note, hints and the two main buttons follow the interface language.
class AiPolishSheet : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::function<AiRun *(RewriteTone, const QString &extra)> start;
        RewriteTone tone = RewriteTone::polish;
        std::optional<QString> sourceLabel;
        bool zh = true;
    };

    explicit AiPolishSheet(Inputs inputs, QWidget *parent = nullptr);

    std::optional<QString> result() const { return _result; }
    AiRun *run() const;
    void generate();

signals:
    void finished();

private:
    void refresh();

    Inputs _inputs;
    RewriteTone _tone;
    std::optional<QString> _result;
    QPlainTextEdit *_extra = nullptr;
    AiRunSlot *_slot = nullptr;
    QPushButton *_retry = nullptr;
    QPushButton *_generate = nullptr;
    QPushButton *_replace = nullptr;
};

// The names and labels of the tones and lengths, in chip order.
QStringList rewriteToneNames();
QStringList rewriteToneLabels();
