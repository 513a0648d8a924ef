#pragma once
// The author's side of clearing the references to one record: the preview, the question that
// lists what goes, the clean-up under its backup, and the box that names the backup. The pages
// of records that can be cleaned up (characters, world entries) run this one dialogue and differ
// only in how they name the record.
#include <QString>

#include <functional>

class CascadeRelationshipService;
class QWidget;

struct CascadeCleanUpWording {
    // The record as the boxes name it, e.g. "人物「阿青」" or "「北境之劍」".
    QString subject;
    // The opening of the final box, e.g. "人物資料仍保留".
    QString kept;
};

// Without a service: the warning "功能未啟用". Otherwise the preview ("影響分析失敗" when it
// fails), "沒有連帶關係" when nothing is to be cleared, the question "確認清除連帶關係" (No
// preselected), the clean-up ("清除失敗" when it fails), then `cleared` (where the page reloads and
// reports the change) and the box "連帶關係已清除". True only when references were cleared.
bool run_cascade_clean_up(QWidget* parent, const CascadeRelationshipService* service, const QString& entity_type,
                          const QString& entity_id, const CascadeCleanUpWording& wording,
                          const std::function<void()>& cleared);
