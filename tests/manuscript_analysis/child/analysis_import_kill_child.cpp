// Child of the import kill test: opens the book as the window does and imports a proposal that
// adds to every store an import writes (characters, world, map, chapters, links, and so the graph),
// armed to kill itself at a write point (see tests/support/operation_kill.h).
//   <book> <point>
#include "app/common/errors.h"
#include "app/manuscript_analysis/manuscript_analysis_import_manager.h"
#include "tests/support/operation_kill.h"

int main(int argc, char** argv) {
    return operation_kill::child_main(argc, argv, [](const OpenedBook& book, const QStringList& args, const QString& point) {
        if (!args.isEmpty()) return false;
        const ManuscriptAnalysisImportManager importer(book.root.path());
        ManuscriptAnalysisProposal proposal{
            .source_path = QStringLiteral("/tmp/old.txt"),
            .source_format = QStringLiteral("TXT"),
            .source_document =
                NovelDocument(QStringLiteral("舊稿"), {Chapter(QStringLiteral("第二章"), QStringLiteral("韓立出城。"))}),
            .target_state_digest = importer.current_state_digest()};
        proposal.characters = {Character({.name = QStringLiteral("韓立")})};
        proposal.world_entries = {WorldEntry(QStringLiteral("skill"), QStringLiteral("御劍術"), {})};
        MapEntry::Init city;
        city.kind = MapEntry::CITY;
        city.name = QStringLiteral("雲城");
        proposal.map_entries = {MapEntry(city)};
        proposal.link_specs = {LinkSpec(QStringLiteral("character"), QStringLiteral("韓立"), QStringLiteral("師徒"),
                                        QStringLiteral("character"), QStringLiteral("林瑤"))};
        BookBackupService restores(book.root);  // the kill points are writes only
        operation_kill::arm(point, restores);
        using Import = ManuscriptAnalysisImportManager;
        const AnalysisApplyResult result =
            importer.apply(proposal, {Import::CHAPTERS, Import::CHARACTERS, Import::WORLD, Import::MAP, Import::LINKS});
        if (!result.errors.isEmpty()) throw RuntimeError(result.errors.join(QLatin1Char('\n')));
        return true;
    });
}
