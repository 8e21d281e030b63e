/*
 * Builds the message of a backup failure from a fixed text for its kind, in one of two languages,
 * and an optional detail.
 */
#include "storage/backup/backup_error.h"

#include "core/l10n.h"

namespace vorel {

BackupError BackupError::of(Kind kind, const QString& detail) {
    QString text;
    // There is no default case: a kind added to the enum without a case here would leave the text
    // empty.
    switch (kind) {
    case Kind::PasswordNeeded:
        text = pickText("此备份已加密，请输入密码。", "This backup is encrypted. Please enter the password.");
        break;
    case Kind::WrongPassword:
        text = pickText("备份密码不正确。", "Incorrect backup password.");
        break;
    case Kind::Damaged:
        text = pickText("备份文件已损坏或不是有效的备份", "The backup file is damaged or not a valid backup");
        break;
    case Kind::RefusedEntry:
        text = pickText("备份文件含有不安全的条目，已拒绝", "The backup file holds an unsafe entry and was refused");
        break;
    case Kind::TooLarge:
        text = pickText("备份内容过大，无法解压", "The backup is too large to unpack");
        break;
    case Kind::NoIndex:
        text = pickText("无效的备份文件：缺少索引文件", "Invalid backup file: no index file");
        break;
    case Kind::Failed:
        text = pickText("备份操作失败", "The backup operation failed");
        break;
    }
    // The text for NoIndex is complete, so its detail is dropped. For the others, a detail "x"
    // adds ": x".
    if (!detail.isEmpty() && kind != Kind::NoIndex) text += QStringLiteral(": ") + detail;
    return BackupError(kind, text);
}

}  // namespace vorel
