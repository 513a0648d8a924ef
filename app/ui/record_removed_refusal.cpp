/*
 * Shows the removed-record warning on the prompter, then runs `reload` only if one was given.
 */
#include "app/ui/record_removed_refusal.h"

#include "app/common/record_removed.h"
#include "app/ui/prompter.h"

void refuse_edit_of_removed_record(QWidget* parent, const std::function<void()>& reload) {
    prompter().warning(parent, QStringLiteral("資料已被刪除"), RecordRemovedError::MESSAGE);
    if (reload) reload();
}
