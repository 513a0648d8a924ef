#pragma once
// AI record proposals: new story-database records that the model proposes and the author ticks.
// Only additions exist; nothing here updates or deletes a record.
#include "app/common/json_text.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One kind of record a proposal may hold, in the order of the page's boxes, the counts and the
// summary of an apply.
struct ProposalCategory {
    QString key;
    QString label;
    QString routing_mode;
    QStringList allowed_keys;  // ascending, `name` included
};

// The world categories' keys come from the world schema table, so the list is built on first use.
const QList<ProposalCategory>& proposal_categories();
const ProposalCategory* find_proposal_category(const QString& key);

// The character keys a proposal may carry (no custom fields), ascending.
extern const QStringList PROPOSAL_CHARACTER_FIELDS;
// The plot-beat keys, ascending.
extern const QStringList PROPOSAL_PLOT_FIELDS;

// (key, text) pairs in the answer's key order.
using ProposalData = QList<QPair<QString, QString>>;

class AIProposalItem {
public:
    AIProposalItem(QString category, QString name, ProposalData data, QString item_id);

    const QString& category() const { return category_; }
    const QString& name() const { return name_; }
    const ProposalData& data() const { return data_; }
    const QString& item_id() const { return item_id_; }
    QString category_label() const;
    // The value of a key, empty when absent.
    QString value(const QString& key) const;

    // The first three non-empty values besides the name, joined by "｜", at most 300 characters.
    QString summary() const;
    // The data as JSON text, indented by 2, non-ASCII kept.
    QString details() const;

private:
    QString category_;
    QString name_;
    ProposalData data_;
    QString item_id_;
};

struct AIDataProposal {
    QList<AIProposalItem> items;
    QString source_hash;
    QString compute_label;
    QString route_label;
};

class ProposalApplyResult {
public:
    ProposalApplyResult(QList<QPair<QString, int>> counts, QString backup_path);

    // Every category key in table order with the number of records added.
    const QList<QPair<QString, int>>& counts() const { return counts_; }
    int count(const QString& category) const;
    const QString& backup_path() const { return backup_path_; }
    // "人物 2 筆、勢力 1 筆", or "沒有新增資料".
    QString summary() const;

private:
    QList<QPair<QString, int>> counts_;
    QString backup_path_;
};

// Reads a model's proposal answer for the requested categories (keys of PROPOSAL_CATEGORIES):
// AIJSONParseError when no JSON object can be found; RuntimeError "AI 提案 items 必須是清單。",
// "AI 提案數量超過安全限制。" or "AI 沒有產生可用的結構化提案。". Unusable members are skipped.
QList<AIProposalItem> read_proposal_answer(const QString& answer, const QStringList& categories);

inline constexpr int MAX_PROPOSAL_ITEMS = 40;
inline constexpr qsizetype MAX_PROPOSAL_VALUE_LENGTH = 20000;
