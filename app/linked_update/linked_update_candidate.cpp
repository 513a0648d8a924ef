/*
 * Wraps a Fields value, turning a null payload into an object and reading payload keys as text
 * only from an object.
 */
#include "app/linked_update/linked_update_candidate.h"

LinkedUpdateCandidate::LinkedUpdateCandidate(Fields fields) : f_(std::move(fields)) {
    if (f_.payload.is_null()) f_.payload = ordered_json::object();
}

QString LinkedUpdateCandidate::payload_text(const char* key) const {
    return f_.payload.is_object() ? json_text_or_empty(f_.payload, key) : QString();
}
