/*
 * Holds the coordinator's pattern constants, its constructors and the static helpers its sentence
 * rules share. All three constructors end in the private one that takes a BookBackupService, so
 * every repository and the history are rooted at that service's book root, and the semantic
 * pipeline is built only on first use. The helpers cut chapter text into sentences and names, test
 * which tokens or stored names a text contains, and derive stable candidate ids, link signatures
 * and content hashes. Candidates pass through _append_candidate, which keeps only the first of
 * each id.
 */
#include "app/chapters/desk/chapter_linked_update_coordinator.h"

#include "app/books/book_paths.h"
#include "app/common/hashing.h"
#include "app/common/text.h"
#include "app/manuscript_analysis/manuscript_entity_recognizer.h"
#include "app/manuscript_analysis/manuscript_semantic_pipeline.h"

#include <QCryptographicHash>

// A reference to the recogniser's own constant, so the two classes cannot split sentences
// differently.
const RulePatternConstant& ChapterLinkedUpdateCoordinator::SENTENCE_SPLIT_PATTERN =
    ManuscriptEntityRecognizer::SENTENCE_SPLIT_PATTERN;
// constinit makes each pattern a compile-time constant, ready before any dynamic initialisation of
// other units reads it; each pattern is a plain alternation of verbs.
constinit const RulePatternConstant ChapterLinkedUpdateCoordinator::LOCATION_VERBS{
    u"來到|抵達|進入|回到|身處|留在|前往|走進|返回"};
constinit const RulePatternConstant ChapterLinkedUpdateCoordinator::OWNER_VERBS{
    u"獲得|拿到|取得|撿起|接過|持有|收下|裝備"};
constinit const RulePatternConstant ChapterLinkedUpdateCoordinator::SKILL_VERBS{u"使用|施展|發動|使出|催動"};
// The change verbs sit in a non-capturing group, so only the role word is captured.
constinit const RulePatternConstant ChapterLinkedUpdateCoordinator::PET_ROLE_PATTERN{
    u"(?:成為|轉為|進化為|覺醒為)(寵物|戰寵|靈寵|獸寵|契約獸|召喚獸|坐騎)"};
constinit const RulePatternConstant ChapterLinkedUpdateCoordinator::PET_STATUS_PATTERN{
    u"(受傷|重傷|瀕死|死亡|失蹤|恢復|痊癒|沉睡|封印)"};

const QList<QPair<QString, QString>> ChapterLinkedUpdateCoordinator::RELATION_RULES = {
    {QStringLiteral("救下|救出|協助|幫助|保護|支援"), QStringLiteral("協助")},
    {QStringLiteral("攻擊|敵對|仇視|追殺|殺向|背叛"), QStringLiteral("敵對")},
    {QStringLiteral("信任|相信|託付"), QStringLiteral("信任")},
    {QStringLiteral("喜歡|愛上|愛著|心動|戀慕"), QStringLiteral("感情")},
    {QStringLiteral("師父|師尊|弟子|徒弟|師徒"), QStringLiteral("師徒")},
};

ChapterLinkedUpdateCoordinator::ChapterLinkedUpdateCoordinator(const QString& project_root)
    : ChapterLinkedUpdateCoordinator(BookBackupService(project_root)) {}

ChapterLinkedUpdateCoordinator::ChapterLinkedUpdateCoordinator(const ValidatedBookRoot& project_root)
    : ChapterLinkedUpdateCoordinator(BookBackupService(project_root)) {}

// backup_ must stay the first declared member: members are built in declaration order, and every
// later initialiser reads backup_.book_root().
ChapterLinkedUpdateCoordinator::ChapterLinkedUpdateCoordinator(BookBackupService backup)
    : backup_(std::move(backup)),
      novel_(BookPaths(backup_.book_root()).novel()),
      characters_(BookPaths(backup_.book_root()).characters()),
      world_(BookPaths(backup_.book_root()).world()),
      map_(BookPaths(backup_.book_root()).map()),
      story_design_(BookPaths(backup_.book_root()).story_design()),
      links_(BookPaths(backup_.book_root()).entity_links()),
      graph_(BookPaths(backup_.book_root()).character_relations()),
      growth_(GrowthRecordRepository(BookPaths(backup_.book_root()).growth_history())),
      story_events_(BookPaths(backup_.book_root()).story_events()),
      history_(backup_.book_root()) {}

ChapterLinkedUpdateCoordinator::~ChapterLinkedUpdateCoordinator() = default;

ManuscriptSemanticPipeline& ChapterLinkedUpdateCoordinator::pipeline() {
    // Built on first call and kept for the coordinator's life; per pipeline_mutex_'s rule, an
    // analysis holds that mutex around this call and its use of the result.
    if (!pipeline_) pipeline_ = std::make_unique<ManuscriptSemanticPipeline>(backup_.book_root());
    return *pipeline_;
}

// Read fresh from the history store each time; its errors pass straight to the caller.
std::optional<LinkedUpdateTransaction> ChapterLinkedUpdateCoordinator::last_applied_transaction() const {
    return history_.last_applied();
}

// ---- Operations with fixed behaviour

const Chapter* ChapterLinkedUpdateCoordinator::_find_chapter(const NovelDocument& document, const QString& chapter_id) {
    // Returns a pointer into document.chapters, so it is valid only while that document lives
    // unchanged; with duplicate ids the first chapter wins.
    for (const Chapter& chapter : document.chapters)
        if (chapter.chapter_id == chapter_id) return &chapter;
    return nullptr;
}

QStringList ChapterLinkedUpdateCoordinator::_sentences(const QString& content) {
    // The same cut as the entity recogniser's, so that both speak of the same sentences.
    return ManuscriptEntityRecognizer::_sentences(content);
}

QStringList ChapterLinkedUpdateCoordinator::_split_names(const QString& value) {
    // Every listed separator becomes 、, so a single split handles all of them: "張三, 李四；張三" becomes
    // "張三、 李四、張三" and then ["張三", "李四"].
    QString normalised = value;
    for (const QChar separator : {QChar(u','), QChar(u'，'), QChar(u';'), QChar(u'/'), QChar(u'；')})
        normalised.replace(separator, QChar(u'、'));
    QStringList names;
    for (const QString& part : normalised.split(QChar(u'、'))) {
        QString name = text::trimmed(part);
        // Trimming before the checks drops blank parts and catches repeats that differ only in
        // spaces; an empty value yields an empty list.
        if (!name.isEmpty() && !names.contains(name)) names.append(std::move(name));
    }
    return names;
}

QStringList ChapterLinkedUpdateCoordinator::_character_tokens(const Character& character) {
    QStringList tokens = _split_names(character.alias);
    const QString name = text::trimmed(character.name);
    // Removing the name from the alias tokens and then prepending it keeps it once and first: name
    // "王五" with alias "小王、王五" gives ["王五", "小王"].
    tokens.removeAll(name);
    if (!name.isEmpty()) tokens.prepend(name);
    return tokens;
}

bool ChapterLinkedUpdateCoordinator::_contains_any(const QString& text, const QStringList& tokens) {
    return std::any_of(tokens.cbegin(), tokens.cend(),
                       [&](const QString& token) { return !token.isEmpty() && text.contains(token); });
}

QString ChapterLinkedUpdateCoordinator::_first_matching_sentence(const QStringList& sentences,
                                                                 const QStringList& tokens) {
    // Sentences are scanned in order, so the earliest mention wins; no match gives a null QString.
    for (const QString& sentence : sentences)
        if (_contains_any(sentence, tokens)) return sentence;
    return QString();
}

QStringList ChapterLinkedUpdateCoordinator::_unique_names_in_text(const QString& text,
                                                                  const QList<QPair<QString, QString>>& named_ids) {
    QStringList names;
    for (const auto& [name, id] : named_ids) {
        Q_UNUSED(id);
        // A plain substring test, so a name that lies inside a longer name in the text also
        // counts.
        if (!name.isEmpty() && text.contains(name) && !names.contains(name)) names.append(name);
    }
    return names;
}

bool ChapterLinkedUpdateCoordinator::_asserted_at(const QString& sentence, qsizetype verb_start) {
    // The same guard as the recognisers', so that a negated or supposed verb blocks both alike.
    return ManuscriptEntityRecognizer::_asserted_at(sentence, verb_start);
}

EntityLinkSignature ChapterLinkedUpdateCoordinator::_link_signature(const QString& source_type,
                                                                    const QString& source_id, const QString& relation,
                                                                    const QString& target_type,
                                                                    const QString& target_id) {
    // Only the relation is case-folded: "Ally" and "ally" give one signature, while types and ids
    // must match exactly.
    return {source_type, source_id, text::case_fold(relation), target_type, target_id};
}

QString ChapterLinkedUpdateCoordinator::_candidate_id(const QStringList& parts) {
    // The U+001F separator keeps ["ab", "c"] and ["a", "bc"] apart; 24 hex digits keep 96 bits of
    // the hash.
    const QByteArray joined = parts.join(QChar(0x1F)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex().left(24));
}

QString ChapterLinkedUpdateCoordinator::_content_hash(const QString& content) { return sha256_hex(content); }

void ChapterLinkedUpdateCoordinator::_append_candidate(QList<LinkedUpdateCandidate>& candidates,
                                                       QSet<QString>& candidate_keys,
                                                       LinkedUpdateCandidate candidate) {
    // An id that was already seen is dropped even if its other fields differ.
    if (candidate_keys.contains(candidate.candidate_id())) return;
    candidate_keys.insert(candidate.candidate_id());
    candidates.append(std::move(candidate));
}

QString ChapterLinkedUpdateCoordinator::_world_category_label(const QString& category) {
    static const QList<QPair<QString, QString>> labels = {
        {QStringLiteral("item"), QStringLiteral("物品")},         {QStringLiteral("equipment"), QStringLiteral("裝備")},
        {QStringLiteral("skill"), QStringLiteral("技能")},        {QStringLiteral("monster"), QStringLiteral("怪物")},
        {QStringLiteral("pet"), QStringLiteral("寵物／戰寵")},    {QStringLiteral("location"), QStringLiteral("地點")},
        {QStringLiteral("faction"), QStringLiteral("勢力")},
    };
    // Exact, case-sensitive match over the seven keys.
    for (const auto& [key, label] : labels)
        if (key == category) return label;
    return QStringLiteral("設定");
}

bool ChapterLinkedUpdateCoordinator::_known_character_name(const QString& name) const {
    const QString folded = text::case_fold(text::trimmed(name));
    // Loads every stored character on each call, so the answer follows the store as it is now.
    const QList<Character> characters = characters_.load_all();
    return std::any_of(characters.cbegin(), characters.cend(),
                       [&](const Character& character) { return text::case_fold(character.name) == folded; });
}

bool ChapterLinkedUpdateCoordinator::_looks_like_character_name(const QString& name) {
    const QString trimmed = text::trimmed(name);
    const qsizetype length = text::length(trimmed);
    // Length is taken after trimming: "王五" passes this check, "王" and a six-character name do not.
    if (length < 2 || length > 5) return false;
    // The test runs over UTF-16 units, so characters outside the Basic Multilingual Plane and
    // Latin letters both fail it.
    return std::all_of(trimmed.cbegin(), trimmed.cend(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}
