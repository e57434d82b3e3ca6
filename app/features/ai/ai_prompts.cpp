/*
 * Builds the Chinese prompts for the mail assistant and turns the model's line-based answers back
 * into usable text. The prompt builders join fixed instructions with the caller's values and put
 * the mail or source text last; optional values that are blank leave no trace in most of them. On
 * the way back parseLines does the shared cleaning, and replyCandidates and subjectLineIn build on
 * it, so a change to its patterns affects all three. Everything here works on strings alone and
 * sends nothing.
 */
#include "features/ai/ai_prompts.h"

#include <QHash>
#include <QRegularExpression>

QString draftLengthLabel(DraftLength length)
{
    switch (length) {
    case DraftLength::short_: return QStringLiteral("简短");
    case DraftLength::medium: return QStringLiteral("中等");
    case DraftLength::long_: return QStringLiteral("较长");
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return {};
}

// The wording put into the draft prompt, as opposed to the short name from draftLengthLabel.
QString draftLengthInstruction(DraftLength length)
{
    switch (length) {
    case DraftLength::short_: return QStringLiteral("三到五句");
    case DraftLength::medium: return QStringLiteral("一到两段");
    case DraftLength::long_: return QStringLiteral("三到四段，把要点展开说清楚");
    }
    return {};
}

namespace {

// "<lead><trimmed value>\n" when the value is not blank, else nothing.
QString optionalBlock(const QString &lead, const QString &value)
{
    // A value of spaces alone counts as blank, so the lead never appears without something after
    // it. With lead "主题：" and value " 周会 " the result is "主题：周会" and a line break.
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? QString() : lead + trimmed + QLatin1Char('\n');
}

// Both bounds belong to the middle band: 599 is short, 600 and 2000 are medium, 2001 is long. The
// count is also written into the prompt, so the model sees the figure the band was chosen by.
QString suggestLengthHint(qsizetype n)
{
    const QString count = QString::number(n);
    if (n < 600)
        return QStringLiteral("- 长度分档：这封信很短（") + count
            + QStringLiteral(" 字），`summary` 用 1–2 句讲清「谁、要你做什么」就够了；`points` 给 0–2 条，确实没有要点就给空数组。");
    if (n > 2000)
        return QStringLiteral("- 长度分档：这封信很长（") + count
            + QStringLiteral(" 字），`summary` 写 2–4 句概述（谁、为了什么、要你做什么）；`points` 给 2–5 条，覆盖对方的要求、关键事实、时间/期限、附件要你做什么。");
    return QStringLiteral("- 长度分档：这封信长度中等（") + count
        + QStringLiteral(" 字），`summary` 写 2–3 句，把来龙去脉与要你做的事说清楚；`points` 给 1–3 条。");
}

// The keys are the action ids that suggest() receives. The reply and forward lines tell the model
// to write `replyDraft` and `forwardNote`, so those names must match the JSON fields suggest()
// adds.
const QHash<QString, QString> &actionLines()
{
    static const QHash<QString, QString> lines = {
        {QStringLiteral("reply"), QStringLiteral("- reply：直接回复发件人，用中文回信。你要同时写出 `replyDraft`")},
        {QStringLiteral("forward"), QStringLiteral("- forward：转给别人。你要同时写出 `forwardNote`")},
        {QStringLiteral("remind"), QStringLiteral("- remind：现在不用处理，但过一阵要回来看（时间由用户自己挑）")},
        {QStringLiteral("delete"), QStringLiteral("- delete：可以删掉（广告、通知、已过期的验证码）")},
        {QStringLiteral("markRead"), QStringLiteral("- markRead：没什么要做的，标记成已读就行")},
        {QStringLiteral("markUnread"), QStringLiteral("- markUnread：现在处理不了，留成未读提醒自己回来看")},
        {QStringLiteral("star"), QStringLiteral("- star：先把星标加上，回头统一处理")},
        {QStringLiteral("unstar"), QStringLiteral("- unstar：已经处理完了，星标可以撤了")},
        {QStringLiteral("none"), QStringLiteral("- none：确实不需要用户做任何事（纯通知类的信）")},
    };
    return lines;
}

} // namespace

namespace AiPrompts {

// The points are inserted untrimmed at the very end, after all the rules; a blank subject drops
// its whole line.
QString draft(const QString &points, RewriteTone tone, DraftLength length, const QString &subject)
{
    return QStringLiteral("你是邮件写作助手。根据下面的要点，写一封完整的邮件正文。\n要求：\n- 语气：")
        + rewriteToneInstruction(tone) + QStringLiteral("；篇幅：") + draftLengthInstruction(length)
        + QStringLiteral("；\n- 要点里没有的信息**一律不要编**（人名、时间、数字、承诺）；\n- 要有得体的开头与结尾，但不要写「主题：」这一行；\n- 只输出正文，不要任何说明、不要代码块围栏。\n")
        + optionalBlock(QStringLiteral("\n这封邮件的主题是："), subject) + QStringLiteral("\n要点：\n") + points;
}

QString preflightReview(int attachmentCount, const QString &body, const QString &subject)
{
    // Unlike the optional blocks elsewhere, a blank subject is shown as "（空）", so the reviewing
    // model is told that it is missing.
    const QString shownSubject = subject.trimmed().isEmpty() ? QStringLiteral("（空）") : subject.trimmed();
    return QStringLiteral("你是邮件审校。检查下面这封邮件有没有该改的地方。\n只检查这四类，其他一律不提：\n1. 错别字或用错的词；\n2. 语气前后不一致（比如一半正式一半随意）；\n3. 说了要附件、要回答的问题，但正文里没交代；\n4. 可能让人误会的表述。\n要求：\n- 每条一行，格式：`一句问题描述`；\n- **没有问题时输出空行**，不要为了交差硬找；\n- 不要重写正文、不要给出改后版本、不要任何说明文字。\n\n主题：")
        + shownSubject + QStringLiteral("\n附件数：") + QString::number(attachmentCount) + QStringLiteral("\n\n正文：\n")
        + body;
}

// The source text goes in unchanged; only the extra wish is trimmed, and left out when blank.
QString rewrite(const QString &text, RewriteTone tone, const QString &extra)
{
    return QStringLiteral("你是邮件写作助手。把下面这段文字按「") + rewriteToneInstruction(tone)
        + QStringLiteral("」改写。\n要求：\n- 保持原意与信息量，不增删事实；\n- 保持原有的称呼、署名与专有名词逐字不变；\n- 只输出改写后的正文，不要任何说明、不要代码块围栏；\n- 可以用 Markdown 的 `**粗体**` 与 `` `行内代码` ``，不要用其他标记。\n")
        + optionalBlock(QStringLiteral("\n额外要求："), extra) + QStringLiteral("\n原文：\n") + text;
}

// The text must already contain caretMarker where the caret stands; nothing here inserts it. The
// instructions quote the same constant, so the marker they describe and the one in the text cannot
// drift apart.
QString continuation(const QString &textWithCaret, const QString &subject)
{
    return QStringLiteral("你是邮件写作助手。下面是一封邮件（可能包含引用进来的原信），其中「") + caretMarker
        + QStringLiteral("」标出了用户光标的位置。请**只在该位置**接着往下写一句话。\n要求：\n- 只写**一到两句**，最多 60 个汉字或 40 个词；\n- 只输出插在该位置的内容本身，**不要在输出里重复「")
        + caretMarker
        + QStringLiteral("」这个标记**，也不要引号与任何说明；\n- 顺着标记**前后**已有的语气与称呼继续，不要另起话题、不要重新问候、不要落款；\n- 标记之后的引用原信只是参考：**不要**把它当成你自己要写的内容、也不要改写它；\n- 如果上文已经是一个完整的结尾（比如「谢谢」「祝好」），就输出空字符串，不要硬凑。\n")
        + optionalBlock(QStringLiteral("\n主题："), subject) + QStringLiteral("\n邮件内容：\n") + textWithCaret;
}

QString replySuggestions(const QString &incoming)
{
    // The same number at which replyCandidates stops collecting; change both together.
    const QString count = QString::number(3);
    return QStringLiteral("你是邮件助手。下面是一封**别人发来的**邮件，请写出 ") + count
        + QStringLiteral(" 个不同的回复开头（2–3 个即可）。\n要求：\n- **每个只写开头一到两句**（可含称呼），**不要写完整的一封信**、不要写落款、不要写正文主体；\n- ")
        + count
        + QStringLiteral(" 个之间要**语气/角度不同**（比如一个确认、一个提问、一个委婉推后）；\n- 来信里没有的信息**一律不要编**（时间、人名、承诺）；\n- 每行一条，**行首不要写序号、不要加引号**；\n- 不要任何说明文字，直接开始写。\n\n来信：\n")
        + incoming;
}

// An existing subject is offered as a reference the model may keep or improve. The answer is asked
// for as one bare line, though subjectLineIn also copes with a label or quotes around it.
QString subject(const QString &body, const QString &currentSubject)
{
    return QStringLiteral("你是邮件写作助手。为下面这封邮件起**一个**主题。\n要求：\n- 不超过 20 个汉字或 8 个词；\n- 直接说事，不要「关于…的邮件」这种套话，不要 emoji；\n- 只输出主题这一行本身，不要引号、不要编号、不要任何说明。\n")
        + optionalBlock(QStringLiteral("\n已经写了一个主题，参考它（可以沿用，也可以改得更贴切）："), currentSubject)
        + QStringLiteral("\n邮件正文：\n") + body;
}

QString suggest(const QStringList &actionIds, const QString &mailText)
{
    QStringList lines;
    // Keeps the caller's order. An id without an entry in the table still gets a line holding just
    // its name, so it stays on offer without a description.
    for (const QString &id : actionIds)
        lines << actionLines().value(id, QStringLiteral("- ") + id + QStringLiteral("："));
    // These flags keep the prompt consistent: a field or rule for an action appears only when that
    // action is on offer. Without "reply", for instance, `replyDraft` is missing from both the
    // JSON shape and the rules.
    const bool reply = actionIds.contains(QStringLiteral("reply"));
    const bool forward = actionIds.contains(QStringLiteral("forward"));
    const bool none = actionIds.contains(QStringLiteral("none"));
    QString out = QStringLiteral("你是邮件助理。下面是一封**别人发来的**邮件，请判断用户接下来值得做什么。\n\n你能给出的动作**只有下面这几个**，不要发明列表以外的动作：\n");
    out += lines.join(QLatin1Char('\n'));
    // The shape is left open here, because the optional fields have to come before the closing
    // brace that is added further down.
    out += QStringLiteral("\n\n输出要求（**必须**）：\n- 只输出一个 JSON 对象，不要任何其他文字、不要代码块围栏；\n- 形状：{\"summary\":\"概述这封信\",\"points\":[\"关键要点\"],\"actions\":[{\"action\":\"…\",\"reason\":\"…\"}]");
    if (reply)
        out += QStringLiteral(",\"replyDraft\":\"…\"");
    if (forward)
        out += QStringLiteral(",\"forwardNote\":\"…\"");
    out += QStringLiteral("}\n- `summary` 是**概述**（谁、为了什么、要你做什么），不是一句话复述；\n- `points` 是关键要点数组，每条一句话：对方的要求、关键事实、时间/期限、附件要你做什么；不要复述客套与签名；没有要点就给空数组 `[]`；\n");
    // Measured on the whole mail text in UTF-16 units, so spaces and line breaks count too.
    out += suggestLengthHint(mailText.size());
    out += QStringLiteral("\n- `actions` 给 1–4 项，**最推荐的放第一个**（顺序就是优先级）；\n- `reason` 一句话，说明**为什么**建议做这一件（不要复述信件内容）；\n");
    if (none)
        out += QStringLiteral("- 这封信确实不用处理时，就把 `none` 放进 `actions`。");
    out += QStringLiteral("**不要为了凑数编一个动作**；\n");
    if (reply)
        out += QStringLiteral("- `replyDraft` 是一封完整的回信正文，纯文本、段落之间空行。只在你建议 `reply` 时才写；\n");
    if (forward)
        out += QStringLiteral("- `forwardNote` 是转发时写给收件人的一两句话。只在你建议 `forward` 时才写；\n");
    out += QStringLiteral("- 来信里没有的信息**一律不要编**（时间、人名、承诺）。\n\n来信：\n");
    out += mailText;
    return out;
}

QStringList parseLines(const QString &answer)
{
    // Matches one list marker at the line start: "- ", "(2)", "3、" or "1. ". A dash, star or dot
    // needs white space behind it, so "3.5 万元" and "-5" stay whole.
    static const QRegularExpression marker(QStringLiteral("^(?:[-*]\\s+|\\(\\d{1,2}\\)\\s*|\\d{1,2}[)、）]\\s*|\\d{1,2}\\.\\s+)"));
    // Matches only when the phrase is the entire line apart from closing punctuation: "没有问题。" is
    // dropped, "没有附件" is kept.
    static const QRegularExpression nothing(QStringLiteral("^(无|没有|无问题|没有问题|暂未发现|未发现问题|None|No issues?)[。.!！,，]*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const QString &piece : answer.split(QLatin1Char('\n'))) {
        QString line = piece.trimmed();
        line.remove(marker);
        // Trimmed again and tested after the marker is gone, so "- 无" counts as nothing found and
        // a bare marker as blank. An answer made up of such lines gives an empty list.
        line = line.trimmed();
        if (line.isEmpty() || nothing.match(line).hasMatch())
            continue;
        lines << line;
    }
    return lines;
}

QStringList replyCandidates(const QString &answer)
{
    // Openings of remarks about the list itself, such as "以上…" or "Let me know…", which are not
    // replies.
    static const QRegularExpression meta(QStringLiteral("^(以上|希望|如需|如果|如有|请选择|你可以|可以从中|these are|hope|let me know)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const QString &line : parseLines(answer)) {
        if (meta.match(line).hasMatch())
            continue;
        out << line;
        // Counted after the remarks are skipped, so an introductory remark does not use up one of
        // the three places.
        if (out.size() == 3)
            break;
    }
    return out;
}

std::optional<QString> subjectLineIn(const QString &answer)
{
    // The colon is required, in either width: "Subject: Lunch" becomes "Lunch", while "Subject
    // matters" is left alone.
    static const QRegularExpression label(QStringLiteral("^(主题|标题|subject|title)\\s*[:：]\\s*"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Strips runs of quotes and white space at both ends; quotes inside the subject stay.
    static const QRegularExpression quotes(
        QStringLiteral("^[\"'“”‘’「」『』《》\\s]+|[\"'“”‘’「」『』《》\\s]+$"));
    const QStringList lines = parseLines(answer);
    if (lines.isEmpty())
        return std::nullopt;
    QString line = lines.first();
    // The label goes first, which brings the quotes behind it to the line start: "主题：「周会改期」"
    // becomes "「周会改期」", then "周会改期".
    line.remove(label);
    line.remove(quotes);
    // A line of nothing but a label or quotes gives no subject; later lines are not tried.
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

} // namespace AiPrompts
