/*
 * Opens an attachment file with the system's program and shows the notice that follows a save.
 * openAttachmentFile asks the user first when the launcher requires it, and its three-way result
 * separates a question not agreed to from a failed opening. The notice runs its two actions as
 * detached coroutines. They share ownership of the launcher but watch the widgets through
 * QPointer, since a widget may be gone at the click or when the work ends.
 */
#include "features/attachment/ui/attachment_saved_toast.h"

#include "core/storage/attachment_launcher.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "platform/async/task.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

QString AttachmentTexts::cannotOpen(bool chinese)
{
    return chinese ? QStringLiteral("打不开 —— 系统里没有能处理这种文件的应用")
                   : QStringLiteral("Couldn't open — no app on this system handles this file type");
}

QString AttachmentTexts::confirmRun(bool chinese, const QString &name)
{
    return chinese ? QStringLiteral("「%1」是程序或脚本，打开后会在这台电脑上运行。确定要打开吗？").arg(name)
                   : QStringLiteral("\"%1\" is a program or script and will run on this computer if opened. "
                                    "Open it anyway?")
                         .arg(name);
}

QCoro::Task<std::optional<bool>> openAttachmentFile(QWidget *owner, std::shared_ptr<AttachmentLauncher> launcher,
                                                    QString path, QString mimeType, QString name, bool chinese)
{
    OpenOptions options;
    options.mimeType = mimeType;
    if (AttachmentLauncher::needsConfirmation(path, mimeType)) {
        // Without an owner the question cannot be asked, so the result is the same as for a
        // refusal and nothing is started.
        if (!owner)
            co_return std::nullopt;
        QuestionRequest question;
        question.text = AttachmentTexts::confirmRun(chinese, name);
        question.confirmLabel = chinese ? QStringLiteral("确定") : QStringLiteral("Confirm");
        question.cancelLabel = chinese ? QStringLiteral("取消") : QStringLiteral("Cancel");
        auto asking = QuestionDialog::ask(owner, question);
        if (!co_await asking)
            co_return std::nullopt;
        // Set only after the user agreed; files that need no question keep the default value.
        options.confirmed = true;
    }
    auto opening = launcher->open(path, options);
    co_return co_await opening;
}

QString AttachmentSavedToast::revealLabel(bool chinese)
{
    return chinese ? QStringLiteral("在资源管理器中显示") : QStringLiteral("Show in Explorer");
}

// The owner serves only the question before a program is opened. If it is gone by then, "Open"
// does nothing for such files.
void AttachmentSavedToast::show(bool chinese, MessageArea *area, const QString &mimeType, const QString &savedPath,
                                std::shared_ptr<AttachmentLauncher> launcher, QWidget *owner)
{
    if (!area)
        return;
    QPointer<MessageArea> guard(area);
    QPointer<QWidget> ownerGuard(owner);
    MessageBarRequest request;
    request.text = (chinese ? QStringLiteral("已保存到 ") : QStringLiteral("Saved to ")) + savedPath;
    request.durationMs = kDurationMs;
    request.action = MessageBarAction{revealLabel(chinese), [guard, launcher, savedPath, chinese] {
        // The inner lambda captures nothing and takes its data as parameters, which are copied
        // into the coroutine frame. Captures would live in the lambda object, which is gone before
        // the wait ends.
        auto run = [](QPointer<MessageArea> guard, std::shared_ptr<AttachmentLauncher> launcher, QString path,
                      bool chinese) -> QCoro::Task<void> {
            auto revealing = launcher->revealInFileManager(path);
            const bool shown = co_await revealing;
            if (!shown && guard)
                guard->show({chinese ? QStringLiteral("打不开文件所在位置") : QStringLiteral("Can't show where the file is")});
        };
        startDetached(run(guard, launcher, savedPath, chinese));
    }};
    request.moreActions << MessageBarAction{chinese ? QStringLiteral("打开") : QStringLiteral("Open"),
                                            [guard, ownerGuard, launcher, savedPath, mimeType, chinese] {
        auto run = [](QPointer<MessageArea> guard, QPointer<QWidget> owner, std::shared_ptr<AttachmentLauncher> launcher,
                      QString path, QString mime, bool chinese) -> QCoro::Task<void> {
            // The question names the file as it was saved, which can differ from the attachment's
            // own name.
            auto opening = openAttachmentFile(owner, launcher, path, mime, QFileInfo(path).fileName(), chinese);
            const std::optional<bool> opened = co_await opening;
            // An empty optional is not equal to false, so a declined question shows no error.
            if (opened == false && guard)
                guard->show({AttachmentTexts::cannotOpen(chinese)});
        };
        startDetached(run(guard, ownerGuard, launcher, savedPath, mimeType, chinese));
    }};
    area->show(request);
}
