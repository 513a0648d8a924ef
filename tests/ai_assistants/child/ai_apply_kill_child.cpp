// Child of the AI apply kill tests: opens the book as the window does and applies a fixed set of
// previews or proposals, armed to kill itself at a write point (see tests/support/operation_kill.h).
//   gpt <book> <point>        GPT control previews touching the novel, a character, the world and
//                             the story design
//   proposal <book> <point>   record proposals of every category
#include "app/novel_ai/assistants/ai_data_proposal_engine.h"
#include "app/novel_ai/assistants/ai_proposal_applier.h"
#include "app/novel_ai/assistants/gpt_control_tool_registry.h"
#include "tests/support/operation_kill.h"

namespace {

void apply_gpt(const QString& root, const QString& point, BookBackupService& service) {
    GPTControlToolRegistry registry(root);
    const auto call = [&](const char* tool, const char* arguments) {
        registry.call(QString::fromLatin1(tool), ordered_json::parse(arguments));
    };
    call("propose_chapter_change",
         R"({"operation":"create","target":null,"title":"新章","content":"新的正文","summary":null,"notes":null})");
    call("propose_character_change", R"({"operation":"update","target":"lin","data_json":"{\"notes\":\"新\"}"})");
    call("propose_world_change",
         R"({"operation":"create","target":null,"category":"faction","name":"塔盟","fields_json":"{\"leader\":\"林青\"}"})");
    call("propose_story_change",
         R"({"operation":"create","section":"plot","target":null,"data_json":"{\"title\":\"決戰\"}"})");
    registry.stamp_pending(0, AIDataProposalEngine::data_hash(root));
    operation_kill::arm(point, service);
    registry.apply_pending();
}

AIProposalItem item(const char* category, int position, ProposalData data) {
    const QString name = data.first().second;
    return AIProposalItem(QString::fromLatin1(category), name, std::move(data),
                          QString::fromLatin1(category) + ':' + QString::number(position));
}

void apply_proposal(const QString& root, const QString& point, BookBackupService& service) {
    const AIDataProposal proposal{
        {item("character", 0, {{"name", QStringLiteral("白鴉")}}),
         item("item", 1, {{"name", QStringLiteral("霜刃")}, {"owner", QStringLiteral("林青")}}),
         item("location", 2, {{"name", QStringLiteral("白塔")}}),
         item("faction", 3, {{"name", QStringLiteral("塔盟")}, {"leader", QStringLiteral("白鴉")}}),
         item("plot", 4, {{"name", QStringLiteral("白塔之圍")}})},
        AIDataProposalEngine::data_hash(root), QStringLiteral("中"), QStringLiteral("人物")};
    QStringList ids;
    for (const AIProposalItem& proposed : proposal.items) ids << proposed.item_id();
    operation_kill::arm(point, service);
    AIProposalApplier(root).apply(proposal, ids);
}

}  // namespace

int main(int argc, char** argv) {
    return operation_kill::child_main(argc, argv, [](const OpenedBook& book, const QStringList& args, const QString& point) {
        BookBackupService service(book.root);
        if (args == QStringList{QStringLiteral("gpt")})
            apply_gpt(book.root.path(), point, service);
        else if (args == QStringList{QStringLiteral("proposal")})
            apply_proposal(book.root.path(), point, service);
        else
            return false;
        return true;
    });
}
