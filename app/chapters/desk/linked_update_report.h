#pragma once
// What one linked-update analysis of a chapter found: the chapter as it was analysed (id, title,
// time of its last save and a digest of its text) and the candidate changes in the order the
// preview shows them. The report is all that an apply receives; the chapter's time and digest are
// the guard that refuses an apply once the chapter was saved with other text since. Immutable.
#include "app/linked_update/linked_update_candidate.h"

#include <QList>
#include <QString>

#include <utility>

class LinkedUpdateReport {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString chapter_id{};
        QString chapter_title{};
        QString chapter_updated_at{};  // the chapter's updated_at when it was analysed
        QString content_hash{};        // SHA-256 of the chapter's text as UTF-8, lower-case hex
        QList<LinkedUpdateCandidate> candidates{};

        bool operator==(const Fields& other) const = default;
    };

    explicit LinkedUpdateReport(Fields fields) : f_(std::move(fields)) {}

    const QString& chapter_id() const { return f_.chapter_id; }
    const QString& chapter_title() const { return f_.chapter_title; }
    const QString& chapter_updated_at() const { return f_.chapter_updated_at; }
    const QString& content_hash() const { return f_.content_hash; }
    const QList<LinkedUpdateCandidate>& candidates() const { return f_.candidates; }

    bool operator==(const LinkedUpdateReport& other) const = default;

private:
    Fields f_;
};
