#pragma once
// Mirrors the chapters of one book into the shared article database without any model: every
// chapter with text is one own-work entry holding the chapter, a rule-based writing fingerprint
// and five craft cards computed from it; the entries of this book whose chapter is gone or empty
// are removed. Entries of other books, and entries that carry no key of this book, are never
// touched, and a sync that changes nothing writes nothing.
#include "app/chapters/novel_document.h"
#include "app/style_library/style_reference_repository.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The rule-based fingerprint of a text: four lines of figures and the five craft cards.
struct WritingFingerprint {
    QString text;
    CraftCards craft_analysis;  // foreshadow, narration, hook, style, character
};

class OwnArticleAutoSyncEngine {
public:
    static inline const QString SOURCE_PREFIX = QStringLiteral("auto-own-chapter:");
    static inline const QStringList FORESHADOW_WORDS = {
        QStringLiteral("伏筆"), QStringLiteral("秘密"), QStringLiteral("約定"), QStringLiteral("預言"),
        QStringLiteral("夢"),   QStringLiteral("鑰匙"), QStringLiteral("異常"), QStringLiteral("真相"),
        QStringLiteral("再次"), QStringLiteral("仍然"), QStringLiteral("尚未"), QStringLiteral("總有一天")};
    static inline const QStringList INNER_WORDS = {QStringLiteral("想"),   QStringLiteral("意識到"),
                                                   QStringLiteral("明白"), QStringLiteral("猶豫"),
                                                   QStringLiteral("不安"), QStringLiteral("恐懼"),
                                                   QStringLiteral("記得")};
    static inline const QStringList ACTION_WORDS = {QStringLiteral("走"), QStringLiteral("跑"), QStringLiteral("抬"),
                                                    QStringLiteral("轉"), QStringLiteral("抓"), QStringLiteral("推"),
                                                    QStringLiteral("拉"), QStringLiteral("看"), QStringLiteral("退"),
                                                    QStringLiteral("停")};

    // `project_root` is resolved to an absolute path; the book's key prefix follows from it.
    OwnArticleAutoSyncEngine(StyleReferenceRepository repository, const QString& project_root);

    const StyleReferenceRepository& repository() const { return repository_; }
    const QString& project_root() const { return project_root_; }
    // SOURCE_PREFIX, the first 20 hex digits of the SHA-256 of the case-folded book path, ":".
    const QString& book_prefix() const { return book_prefix_; }

    // Brings the database in line with the document; the number of entries added, replaced and
    // removed (0: nothing was written). RuntimeError when the store cannot be read or written, or
    // when a mirrored entry breaks a record limit (nothing is written then). With a cancel_check
    // (a background job's), the check is made under the store's lock right before the write, and a
    // cancel raises GenerationCancelledError with nothing written.
    int sync_document(const NovelDocument& document, const QString& genre = QString(),
                      const std::function<bool()>& cancel_check = {}) const;

    // The fingerprint of any text, as it is (not trimmed).
    static WritingFingerprint _fingerprint(const QString& text);

private:
    // A chapter's mirrored entry as last built, with what it was built from: a chapter whose text,
    // title and context are unchanged is not measured, hashed and checked again at every save.
    struct Mirror {
        QString novel_title;
        QString genre;
        QString title;
        QString content;
        StyleReference entry;
    };
    using Mirrors = QHash<QString, Mirror>;  // by chapter id
    StyleReference mirrored_entry(const QString& novel_title, const Chapter& chapter, const QString& content,
                                  const QString& genre, const Mirrors& known, Mirrors& built) const;
    static void keep_stored_copy(Mirrors& built, const QString& chapter_id, const StyleReference& stored);

    StyleReferenceRepository repository_;
    QString project_root_;
    QString book_prefix_;
    struct MirrorCache {
        QMutex mutex;
        Mirrors by_chapter;
    };
    std::shared_ptr<MirrorCache> mirrors_;
};
