// The AI repair analysis over arbitrary model answers, on a small fixed book: the first byte picks
// the issue (a chapter text repair, a chapter summary, a character, a world entry or a map entry);
// the rest is the model's first answer, and after a byte 0x1E its format-repaired answer (else the
// same text again). Every answer must end in a refusal (RuntimeError) or in a proposal that keeps
// its limits: only settable keys with trimmed values under 20,000 characters that differ from the
// record, at most 20 exact replacements each found once, a copy of the record changed only there,
// the hash of the record as read, and nothing written to the book. Other exceptions, crashes and
// hangs are faults.
#include "app/books/book_paths.h"
#include "app/chapters/novel_repository.h"
#include "app/characters/character_repository.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/map_editor/map_repository.h"
#include "app/novel_debug/novel_repair_analyzer.h"
#include "app/world/world_repository.h"
#include "tests/support/scripted_provider.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

NovelIssue fuzz_issue(const char* category, const char* chapter_id, const QString& target_type = QString(),
                      const char* target_id = "", const char* message = "") {
    return NovelIssue({.severity = NovelIssue::INFO, .category = QString::fromUtf8(category), .location = QStringLiteral("x"),
                       .message = QString::fromUtf8(message), .suggestion = QStringLiteral("y"),
                       .chapter_id = QString::fromUtf8(chapter_id), .target_type = target_type,
                       .target_id = QString::fromUtf8(target_id)});
}

struct FuzzBook {
    QTemporaryDir folder;
    QList<NovelIssue> issues;
    QByteArray bytes;  // every data file's bytes, to see that nothing was written

    FuzzBook() {
        const BookPaths paths(folder.path());
        QDir().mkpath(paths.data_dir());
        NovelRepository(paths.novel())
            .save(NovelDocument(QStringLiteral("霧港"),
                                {Chapter(QStringLiteral("第1回"), QStringLiteral("林凡走進城門，，，然後停下。\n林凡笑了。"), QString(),
                                         QString(), QStringLiteral("c1")),
                                 Chapter(QStringLiteral("第2回"), QStringLiteral("蘇月在霧港。TODO"), QStringLiteral("等待"),
                                         QString(), QStringLiteral("c2"))}));
        CharacterRepository(paths.characters())
            .save_all({Character({.name = QStringLiteral("林凡"), .alias = QStringLiteral("小凡"), .character_id = QStringLiteral("p1")}),
                       Character({.name = QStringLiteral("蘇月"), .character_id = QStringLiteral("p2")})});
        WorldRepository(paths.world())
            .save_all({WorldEntry(QStringLiteral("item"), QStringLiteral("玄鐵劍"), {{QStringLiteral("owner"), QStringLiteral("無人")}},
                                  {QStringLiteral("神兵")}, QStringLiteral("w1")),
                       WorldEntry(QStringLiteral("faction"), QStringLiteral("青雲門"), {}, {}, QStringLiteral("w2")),
                       WorldEntry(QStringLiteral("location"), QStringLiteral("霧港"), {}, {}, QStringLiteral("w3"))});
        MapEntry::Init city;
        city.kind = MapEntry::CITY;
        city.name = QStringLiteral("霧港");
        city.entry_id = QStringLiteral("m1");
        MapRepository(paths.map()).save_all({MapEntry(city)});
        const QString world = NovelIssue::TARGET_WORLD;
        issues = {fuzz_issue("標點", "c1"),
                  fuzz_issue("章節摘要", "c2"),
                  fuzz_issue("人物關係", "", NovelIssue::TARGET_CHARACTER, "p1"),
                  fuzz_issue("人物", "", NovelIssue::TARGET_CHARACTER, "p2"),
                  fuzz_issue("人物聯動", "", world, "w1", "未對應到現有人物"),
                  fuzz_issue("名稱一致性", "", world, "w1"),
                  fuzz_issue("名稱一致性", "", NovelIssue::TARGET_MAP, "m1"),
                  fuzz_issue("地圖", "", NovelIssue::TARGET_MAP, "m1")};
        bytes = data_bytes();
    }
    QByteArray data_bytes() const {
        QByteArray all;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly)) std::abort();
            all += file.fileName().toUtf8() + '\0' + file.readAll();
        }
        return all;
    }
};

void check_proposal(const NovelRepairProposal& p) {
    if (p.source_hash != NovelRepairAnalyzer::data_hash(p.original_data)) std::abort();
    if (p.set_fields.isEmpty() && p.text_edits.isEmpty()) std::abort();
    if (p.text_edits.size() > 20 || p.warnings.size() > 20) std::abort();
    if (text::length(p.summary) > 500 || text::length(p.reason) > 1500) std::abort();
    if (text::trimmed(p.summary) != p.summary || text::trimmed(p.reason) != p.reason) std::abort();
    for (const QString& warning : p.warnings)
        if (warning.isEmpty() || text::length(warning) > 500 || text::trimmed(warning) != warning) std::abort();
    ordered_json expected = p.original_data;
    for (const auto& [key, value] : p.set_fields) {
        if (text::length(value) > 20000 || text::trimmed(value) != value) std::abort();
        if (value == repair_field_value(p.target_type, p.original_data, key)) std::abort();
        if (repair_field_value(p.target_type, p.proposed_data, key) != value) std::abort();
        if (key == QStringLiteral("chapter_id") || key == QStringLiteral("character_id") || key == QStringLiteral("entry_id") ||
            key == QStringLiteral("category") || key == QStringLiteral("kind"))
            std::abort();
        if (p.target_type == NovelIssue::TARGET_WORLD && !is_world_own_key(key))
            expected["fields"][to_std(key)] = to_std(value);
        else
            expected[to_std(key)] = to_std(value);
    }
    for (const TextEdit& edit : p.text_edits) {
        if (edit.field != QStringLiteral("content") || text::trimmed(edit.find).isEmpty() || edit.find == edit.replace) std::abort();
        if (text::length(edit.find) > 2000 || text::length(edit.replace) > 2000) std::abort();
    }
    // Beyond the text fields the edits touched, the proposed record is the record with the set values.
    if (!p.text_edits.isEmpty()) expected["content"] = p.proposed_data["content"];
    if (expected != p.proposed_data) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzBook book;
    static unsigned runs = 0;
    if (size == 0) return 0;
    const NovelIssue& issue = book.issues[data[0] % book.issues.size()];
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const qsizetype split = rest.indexOf('\x1e');
    const QString first = QString::fromUtf8(split < 0 ? rest : rest.left(split));
    const QString second = split < 0 ? first : QString::fromUtf8(rest.mid(split + 1));
    auto provider = std::make_shared<ScriptedProvider>(
        QList<ScriptedProvider::Step>{ScriptedProvider::answer(first), ScriptedProvider::answer(second)});
    try {
        check_proposal(NovelRepairAnalyzer(book.folder.path(), provider).analyze(issue));
    } catch (const RuntimeError&) {
        // A refusal with its text.
    }
    if (++runs % 512 == 0 && book.data_bytes() != book.bytes) std::abort();
    return 0;
}
