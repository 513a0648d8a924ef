#pragma once
// One entry of the author's shared library of approved web sources: a source page or article the
// author approved under a search text, with its summary, and whether the AI may use it.
//
// A mutable record: the invariants run whenever an entry is made (by hand, from a search result
// or from the file); what is assigned to the fields afterwards is kept as assigned.
#include "app/common/json_text.h"
#include "app/research/research_result.h"

#include <QString>

struct ResearchReferenceFields {
    QString title{};
    QString url{};
    QString snippet{};
    QString source{};
    QString topic{};
    QString published{};
    QString result_type = ResearchResult::FACT;
    bool enabled = true;
    QString reference_id{};  // empty: a new id
    QString approved_at{};   // empty: now
    QString updated_at{};    // empty: now

    bool operator==(const ResearchReferenceFields& other) const = default;
};

class ResearchReference : public ResearchReferenceFields {
public:
    static constexpr int MAX_TITLE = 500;
    static constexpr int MAX_URL = 2048;
    static constexpr int MAX_SNIPPET = 4000;
    static constexpr int MAX_SOURCE = 300;
    static constexpr int MAX_TOPIC = 300;
    static constexpr int MAX_PUBLISHED = 100;
    static constexpr int MAX_RESULT_TYPE = 50;

    using Init = ResearchReferenceFields;

    // The seven texts trimmed, then, each a ValueError: "研究資料標題不可空白。"; an address that is
    // not HTTPS with a host name (the scheme compared ignoring case) "研究資料只允許 HTTPS 來源。";
    // one with a user name or password "研究來源網址不可包含帳號或密碼。"; the first text over its
    // limit, in field order, "研究資料的 " + key + " 超過安全長度限制。" (nothing is cut here).
    explicit ResearchReference(Init init);

    // A new, enabled entry from a search result approved under `topic`: every value cut to its
    // limit first, then the invariants; a new id, both times now.
    static ResearchReference from_result(const ResearchResult& result, const QString& topic);
    // One stored entry. Not an object: ValueError "研究參考資料格式不正確。". Texts missing or null
    // read as empty (`result_type` as "fact"), other values as their text; `enabled` is true only
    // for the literal true; missing or empty times are now. A missing or empty id is
    // `id_when_missing`, or a new id when that is empty too. Then the invariants.
    static ResearchReference from_dict(const ordered_json& data, const QString& id_when_missing = QString());

    // A newer approval of the same address: takes the title, snippet, source, topic, date and type
    // of from_result(result, topic), switches the entry on and renews updated_at; the id, the
    // address and the first approval time stay.
    void update_from_result(const ResearchResult& result, const QString& topic);

    // The eleven keys in file order.
    ordered_json to_dict() const;
    // 查核主題, 來源, 標題, 網址, 日期 and 摘要 lines: what the approval hands to the discussion, what
    // the library page previews and what the AI context quotes.
    QString to_context() const;
    // Whether the trimmed, case-folded keyword is in the case-folded title, source, topic, snippet
    // or date (not the address); an empty keyword matches every entry.
    bool matches(const QString& keyword) const;
};
