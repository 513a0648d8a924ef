/*
 * Runs through prompter() the whole dialogue for clearing one record's references. The steps are
 * the preview, the question, service->delete_related and the closing report. Every refusal or
 * failure shows its own box and returns false, so the caller's `cleared` runs only after a
 * clean-up succeeds.
 */
#include "app/cascade/cascade_clean_up_prompter.h"

#include "app/cascade/cascade_relationship_service.h"
#include "app/common/errors.h"
#include "app/ui/prompter.h"

#include <optional>

bool run_cascade_clean_up(QWidget* parent, const CascadeRelationshipService* service, const QString& entity_type,
                          const QString& entity_id, const CascadeCleanUpWording& wording,
                          const std::function<void()>& cleared) {
    if (!service) {
        prompter().warning(parent, QStringLiteral("功能未啟用"), QStringLiteral("目前無法使用連帶關係管理。"));
        return false;
    }
    std::optional<CascadePreview> preview;
    // Any exception from the preview ends the dialogue here, so preview is always set below.
    try {
        preview = service->preview(entity_type, entity_id);
    } catch (const std::exception& error) {
        prompter().critical(parent, QStringLiteral("影響分析失敗"), error_message(error));
        return false;
    }
    // With nothing to clear, delete_related would only return its counts, so the author is told
    // and no question is asked.
    if (preview->total() == 0) {
        prompter().information(parent, QStringLiteral("沒有連帶關係"),
                               wording.subject + QStringLiteral("目前沒有需要清除的連帶關係。"));
        return false;
    }
    const QString question = wording.subject + QStringLiteral("本身會保留，只清除以下關係：\n\n") + preview->summary() +
                             QStringLiteral("\n\n系統會先建立完整備份。確定繼續嗎？");
    if (!prompter().question(parent, QStringLiteral("確認清除連帶關係"), question)) return false;
    std::optional<CascadeDeleteResult> result;
    try {
        result = service->delete_related(entity_type, entity_id);
    } catch (const std::exception& error) {
        prompter().critical(parent, QStringLiteral("清除失敗"), error_message(error));
        return false;
    }
    // Runs before the final box, so the page has reloaded by the time the author reads it; an
    // empty function is skipped.
    if (cleared) cleared();
    // A missing backup path prints as empty text.
    prompter().information(parent, QStringLiteral("連帶關係已清除"),
                           wording.kept + QStringLiteral("，已清除 ") + QString::number(result->preview().total()) +
                               QStringLiteral(" 項連帶關係。\n\n修改前備份：\n") + result->backup_path().value_or(QString()));
    return true;
}
