/*
 * Fills a fake mail server with one user, three mailboxes and a run of generated mails, then hands
 * back the sign-in data. The user is created first, because the mailboxes need its id, and each
 * mail needs the id of its mailbox. A loop then builds the mails from oldest to newest, picking
 * senders, subjects and bodies from fixed tables with a small number generator. The generator's
 * state runs through the whole loop, so adding, dropping or moving one draw changes everything
 * drawn after it. Files are stored under the same key that the mail's attachment carries.
 */
#include "support/fake_orvale/fake_orvale_seed.h"

#include "support/fake_orvale/demo_documents.h"
#include "support/fake_orvale/fake_orvale.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace {

struct Sender {
    const char *name;
    const char *email;
};

// Names go through fromUtf8, addresses through fromLatin1, so keep the addresses plain ASCII. A
// different table length changes the modulus of the draw and so the picks.
const std::array<Sender, 12> kSenders{{
    {"张伟", "zhang.wei@example.cn"},
    {"李娜", "li.na@example.cn"},
    {"王芳", "wangfang@corp.example.com"},
    {"陈杰", "chenjie@example.org"},
    {"GitHub", "noreply@github.example.com"},
    {"Alice Martin", "alice.martin@example.com"},
    {"Bob Chen", "bob.chen@example.net"},
    {"运维告警", "alerts@ops.example.cn"},
    {"Newsletter", "digest@news.example.com"},
    {"财务部", "finance@corp.example.com"},
    {"Carol Smith", "carol@example.co.uk"},
    {"人事部 HR", "hr@corp.example.com"},
}};

// A "%1" is filled with a six-digit number, and "%%" ends up as a single percent sign.
const std::array<const char *, 16> kSubjects{{
    "关于下周项目评审会议的安排",
    "Re: 合同条款修改意见",
    "【通知】办公室网络维护（周六 9:00-12:00）",
    "本月报销单已审核通过",
    "Quarterly report draft for review",
    "Your build #%1 passed",
    "Invitation: Design sync on Thursday",
    "服务器 CPU 使用率超过 90%%",
    "Weekly digest: what's new this week",
    "Re: Re: 接口文档更新",
    "Lunch on Friday?",
    "发票已开具，请查收",
    "Password reset requested",
    "年会节目报名开始啦 🎉",
    "Meeting notes — roadmap planning",
    "验证码：%1，10 分钟内有效",
}};

// Bodies are drawn independently of subjects, so the two need not fit together. They are used as
// they stand, so a single "%" is right here.
const std::array<const char *, 8> kBodies{{
    "<p>各位好，</p><p>下周二上午十点在三楼会议室进行项目评审，请提前准备好材料。</p><p>谢谢！</p>",
    "<p>Hi team,</p><p>Please find the draft attached. Comments are welcome before <b>Friday</b>.</p><p>Best,<br>Alice</p>",
    "<p>您好，附件是修改后的合同，请重点关注第 3 条和第 7 条。</p>",
    "<div>Build succeeded in 4m 12s.<br>All 1,284 tests passed.</div>",
    "<p>告警详情：主机 db-02 的 CPU 使用率在过去 5 分钟内持续高于 90%。</p><p>请及时处理。</p>",
    "<p>Hey! Are you free for lunch on Friday? There is a new noodle place around the corner.</p>",
    "<p>本期内容：</p><ul><li>产品更新</li><li>技术分享</li><li>活动预告</li></ul>",
    "<p>If you did not request this, you can safely ignore this message.</p>",
}};

// Line-ending tags must become newlines before the remaining tags are stripped, or lines would run
// together: "Best,<br>Alice</p>" gives "Best,", a newline and "Alice". Entities are not decoded.
QString plainOf(const QString &html)
{
    QString text = html;
    text.replace(QLatin1String("<br>"), QLatin1String("\n"));
    text.replace(QLatin1String("</p>"), QLatin1String("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]+>")));
    return text.trimmed();
}

} // namespace

FakeDemoAccount seedDemoInstance(FakeOrvale &orvale, int mailCount)
{
    FakeDemoAccount demo{QStringLiteral("demo@orvale.test"), QStringLiteral("demo1234"), 0};
    demo.userId = orvale.addUser(demo.email, demo.password, QStringLiteral("演示用户"));
    // Braced initialisers run left to right, so demo.email is added first and becomes the primary
    // mailbox.
    const std::array<qint64, 3> accounts{
        orvale.addAccount(demo.userId, demo.email, QStringLiteral("演示用户")),
        orvale.addAccount(demo.userId, QStringLiteral("work@orvale.test"), QStringLiteral("Work")),
        orvale.addAccount(demo.userId, QStringLiteral("news@orvale.test"), QStringLiteral("订阅")),
    };
    // Same order as `accounts`: one `box` index selects from both.
    const std::array<QString, 3> addresses{demo.email, QStringLiteral("work@orvale.test"), QStringLiteral("news@orvale.test")};

    quint32 state = 20240601;
    // A linear congruential step that relies on unsigned wraparound. The low 8 bits are dropped
    // because they repeat in short cycles; the result lies in 0 to bound - 1, and bound must not
    // be 0.
    auto next = [&state](quint32 bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };

    // Read once, so that all mails are dated back from the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < mailCount; ++i) {
        FakeOrvale::Mail mail;
        // Draws 0 to 5 take the first mailbox, the rest choose among all three, so it gets about
        // 73% of the mails (0.6 + 0.4 / 3).
        const int box = int(next(10) < 6 ? 0 : next(3));
        mail.userId = demo.userId;
        mail.accountId = accounts[box];
        const Sender &sender = kSenders[next(kSenders.size())];
        QString subject = QString::fromUtf8(kSubjects[next(kSubjects.size())]);
        if (subject.contains(QLatin1String("%1")))
            subject = subject.arg(100000 + next(900000));
        subject.replace(QLatin1String("%%"), QLatin1String("%"));
        mail.subject = subject;
        mail.content = QString::fromUtf8(kBodies[next(kBodies.size())]);
        mail.text = plainOf(mail.content);
        // Oldest first, so ids grow with time; spread over about 90 days.
        mail.createTime = now.addSecs(-qint64(mailCount - i) * 26 * 60 - next(600));
        // About one mail in eight is sent: the table entry then becomes the recipient, and the
        // mail counts as read.
        if (next(8) == 0) {
            mail.type = 1;
            mail.sendEmail = addresses[box];
            mail.name = QStringLiteral("演示用户");
            mail.toEmail = QString::fromLatin1(sender.email);
            mail.toName = QString::fromUtf8(sender.name);
            mail.recipients = {mail.toEmail};
            mail.unread = 1;
        } else {
            mail.type = 0;
            mail.sendEmail = QString::fromLatin1(sender.email);
            mail.name = QString::fromUtf8(sender.name);
            mail.toEmail = addresses[box];
            mail.toName = QStringLiteral("演示用户");
            // The newest 25 received mails stay unread; about 70% of the older ones are read. With
            // 300 mails, index 275 is the first kept unread, and from there the && skips the draw.
            mail.unread = i < mailCount - 25 && next(10) < 7 ? 1 : 0;
        }
        mail.isStar = next(12) == 0 ? 1 : 0;
        if (next(7) == 0) {
            FakeOrvale::Attachment att;
            const bool csv = next(2) == 0;
            att.filename = csv ? QStringLiteral("报表-%1.csv").arg(i) : QStringLiteral("notes-%1.md").arg(i);
            att.mimeType = csv ? QStringLiteral("text/csv") : QStringLiteral("text/markdown");
            const QByteArray bytes = csv ? QStringLiteral("日期,金额\n2024-06-01,%1\n").arg(100 + i).toUtf8()
                                         : QStringLiteral("# Notes %1\n\n- item one\n- 第二项\n").arg(i).toUtf8();
            // Counts the encoded UTF-8 bytes, not characters, to match the stored file.
            att.size = bytes.size();
            // The loop index keeps keys distinct between mails.
            att.key = QStringLiteral("demo/%1/%2").arg(i).arg(csv ? QStringLiteral("report.csv") : QStringLiteral("notes.md"));
            orvale.putFile(att.key, bytes, att.mimeType.toUtf8());
            mail.attachments << att;
        }
        // The three newest mails carry a Word, an Excel and a PowerPoint file, so each office
        // viewer is a tap away: the Word file's mail (the newest) is a sent one, at the top of
        // Sent; the other two are at the top of the inbox.
        if (const int fromNewest = mailCount - 1 - i; fromNewest < 3) {
            static const std::array<std::pair<const char *, const char *>, 3> kOffice{{
                {"产品评审纪要.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                {"季度收入.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                {"发布会.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
            }};
            const QByteArray bytes = fromNewest == 0   ? DemoDocuments::docx()
                                     : fromNewest == 1 ? DemoDocuments::xlsx()
                                                       : DemoDocuments::pptx();
            FakeOrvale::Attachment att;
            att.filename = QString::fromUtf8(kOffice[fromNewest].first);
            att.mimeType = QString::fromLatin1(kOffice[fromNewest].second);
            att.size = bytes.size();
            // The "office-" name keeps this key apart from the csv or md file the same mail may
            // already carry.
            att.key = QStringLiteral("demo/%1/office-%2").arg(i).arg(fromNewest);
            orvale.putFile(att.key, bytes, att.mimeType.toUtf8());
            mail.attachments << att;
        }
        // emailId is still 0 here, so the server assigns the id, and the loop's order sets the
        // order of ids.
        orvale.addMail(mail);
    }
    return demo;
}
