#pragma once
// One whole-chapter draft made by an AI writer: a preview that only ProposalApplier writes, after
// the author has confirmed it. Immutable; a page that lets the author edit the draft makes a copy
// with another proposed text.
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

class AutoWriteProposal {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString action{};                      // "new", "continue" or "rewrite"
        QString title{};                       // new: the new chapter's; else the target's when drafted
        std::optional<QString> chapter_id{};   // the target, or for new the chapter it started from
        QString original_content{};            // the target's text when drafted; empty for new
        QString proposed_content{};            // the complete chapter text after the write
        QString requirement{};                 // as the prompt used it, after defaulting
        QString document_hash{};               // of the novel read at the start of the generation
        QString compute_label{};               // "低", "中" or "高"
        QStringList warnings{};
        QString created_at{};                  // UTC, ISO 8601 to the second

        bool operator==(const Fields& other) const = default;
    };

    AutoWriteProposal() = default;
    explicit AutoWriteProposal(Fields fields) : f_(std::move(fields)) {}

    const QString& action() const { return f_.action; }
    const QString& title() const { return f_.title; }
    const std::optional<QString>& chapter_id() const { return f_.chapter_id; }
    const QString& original_content() const { return f_.original_content; }
    const QString& proposed_content() const { return f_.proposed_content; }
    const QString& requirement() const { return f_.requirement; }
    const QString& document_hash() const { return f_.document_hash; }
    const QString& compute_label() const { return f_.compute_label; }
    const QStringList& warnings() const { return f_.warnings; }
    const QString& created_at() const { return f_.created_at; }
    const Fields& fields() const { return f_; }

    // A copy with another proposed text (the author's edit of the draft).
    AutoWriteProposal with_proposed_content(const QString& content) const {
        Fields copy = f_;
        copy.proposed_content = content;
        return AutoWriteProposal(std::move(copy));
    }

    bool operator==(const AutoWriteProposal& other) const = default;

private:
    Fields f_;
};

Q_DECLARE_METATYPE(AutoWriteProposal)
