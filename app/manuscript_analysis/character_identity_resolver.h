#pragma once
// Finds, by rules, the figures that a manuscript first calls by a descriptive title (銀髮少女,
// 武器少女, 守夜人少年) and later names, or states outright to be a named person. Each useful title
// is paired with the proper names within its reach; a pairing counts only when the text supports
// it (a sentence or quote closes between the two, 是／正是 stands right before a name that comes
// first, or a 武器 title is answered by the name's protest), and the strongest name of each title
// becomes an identity update for the author to review. Nothing is written; weak guesses (a bare
// 少女, a name that merely stands beside a title) give nothing.
//
// The resolver keeps no state between calls: the stored characters are read at each call, and an
// unreadable store counts as none.
#include "app/common/rule_pattern.h"
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>

class CharacterIdentityResolver {
public:
    // A title: a base word, optionally after a hair colour, 武器, 幸運星, 守夜人 or 神秘.
    static const RulePatternConstant TITLE_PATTERN;
    // Words that name no one in particular; never a proper name, never a title on their own.
    static const std::span<const QStringView> GENERIC_NAMES;
    // What a named figure does right after its name, in the order the name finder tries them.
    static const std::span<const QStringView> NAME_ACTIONS;
    // Words between a title and a name that show two figures facing each other, not one.
    static const std::span<const QStringView> BLOCKING_BRIDGE_TERMS;

    // How far (in characters, white space removed) a name may stand from a title to be paired.
    static constexpr qsizetype TITLE_REACH = 180;

    // Nothing is read here.
    explicit CharacterIdentityResolver(QString project_root);

    // The reveals of the document (only the chapters' titles and contents are read), one per
    // revealed name and former name, in the order their keys were first filled. The candidate
    // names are tried before the names that the document itself shows acting. Raises nothing.
    QList<CharacterIdentityUpdate> resolve(const NovelDocument& document, const QStringList& candidate_names = {}) const;

private:
    QString project_root_;
};
