/*
 * Turns a linked-update transaction into the mapping kept in the history file and back, and builds
 * the mapping kept for each applied candidate. Writing goes through ordered_json, so keys land in
 * the order they are assigned here. Reading is lenient: only a non-mapping input throws, and
 * missing or mistyped fields fall back to empty values or to the applied status.
 */
#include "app/chapters/desk/linked_update_transaction.h"

#include "app/common/errors.h"
#include "app/common/json_text_list.h"
#include "app/linked_update/linked_update_candidate.h"

// Of the nine keys, eight are stored as text and confidence_score keeps the candidate's own
// numeric type.
ordered_json LinkedUpdateTransaction::change_of(const LinkedUpdateCandidate& candidate) {
    ordered_json change = ordered_json::object();
    change["candidate_id"] = to_std(candidate.candidate_id());
    change["category"] = to_std(candidate.category());
    change["title"] = to_std(candidate.title());
    change["evidence"] = to_std(candidate.evidence());
    change["before"] = to_std(candidate.before());
    change["after"] = to_std(candidate.after());
    change["change_type"] = to_std(candidate.change_type());
    change["confidence"] = to_std(candidate.confidence());
    change["confidence_score"] = candidate.confidence_score();
    return change;
}

ordered_json LinkedUpdateTransaction::to_dict() const {
    ordered_json data = ordered_json::object();
    data["transaction_id"] = to_std(f_.transaction_id);
    data["chapter_id"] = to_std(f_.chapter_id);
    data["chapter_title"] = to_std(f_.chapter_title);
    data["created_at"] = to_std(f_.created_at);
    data["backup_path"] = to_std(f_.backup_path);
    data["post_data_hash"] = to_std(f_.post_data_hash);
    // The selected ids become a JSON list of texts, in the transaction's order.
    data["selected_ids"] = json_text_array(f_.selected_ids);
    ordered_json changes = ordered_json::array();
    // The stored change mappings are copied one by one into a fresh array, so the list's order is
    // kept.
    for (const ordered_json& change : f_.changes) changes.push_back(change);
    data["changes"] = std::move(changes);
    data["status"] = to_std(f_.status);
    data["undone_at"] = to_std(f_.undone_at);
    data["restore_safety_path"] = to_std(f_.restore_safety_path);
    return data;
}

LinkedUpdateTransaction LinkedUpdateTransaction::from_dict(const ordered_json& data) {
    // The check comes before any field is read, so a list or a scalar gives no partial
    // transaction.
    if (!data.is_object()) throw ValueError(FORMAT_ERROR);
    Fields f;
    f.transaction_id = json_text_or_empty(data, "transaction_id");
    f.chapter_id = json_text_or_empty(data, "chapter_id");
    f.chapter_title = json_text_or_empty(data, "chapter_title");
    f.created_at = json_text_or_empty(data, "created_at");
    f.backup_path = json_text_or_empty(data, "backup_path");
    f.post_data_hash = json_text_or_empty(data, "post_data_hash");
    // A missing or non-list selected_ids leaves the list empty, and every element of a list is run
    // through json_to_text whatever its JSON type.
    if (const auto ids = data.find("selected_ids"); ids != data.end() && ids->is_array())
        for (const ordered_json& id : *ids) f.selected_ids.append(json_to_text(id));
    if (const auto changes = data.find("changes"); changes != data.end() && changes->is_array())
        for (const ordered_json& change : *changes)
            if (change.is_object()) f.changes.append(change);
    f.status = json_text_or_empty(data, "status");
    // Only an empty status is defaulted. A stored "undone", or any other text, is kept as it is.
    if (f.status.isEmpty()) f.status = APPLIED;
    f.undone_at = json_text_or_empty(data, "undone_at");
    f.restore_safety_path = json_text_or_empty(data, "restore_safety_path");
    return LinkedUpdateTransaction(std::move(f));
}
