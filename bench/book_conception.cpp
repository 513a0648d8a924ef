// The two steps of conceiving a book that run on the GUI thread:
// - creating a book at the row limits (100 characters; 200 items, factions and locations; 300
//   outline rows; 1,600 links), its read-back included, each time into a fresh folder;
// - applying an AI proposal of 40 rows a category into the conception dialog's form: with fields of
//   a usual length; with fields as long as a first answer at its cap of 180,000 characters allows
//   (190 characters each); and with every row field at its limit of 5,000 characters, which no
//   answer within the model's output limit comes near.
// Each figure is given as elapsed time and as the CPU time of the process.
#include "app/books/book_paths.h"
#include "app/books/conception/book_conception_ai_engine.h"
#include "app/books/conception/book_conception_dialog.h"
#include "app/books/conception/book_conception_service.h"
#include "app/entity_links/entity_link_repository.h"
#include "app/ui/prompter.h"
#include "bench/page_bench.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int CREATIONS = 15;
constexpr int APPLIES = 30;

QString bench_rows(int count, const std::function<QString(int)>& row) {
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << row(i);
    return lines.join(QLatin1Char('\n'));
}

QString bench_character(int i) { return QStringLiteral("人物%1").arg(i); }

BookConceptionPlan plan_at_the_limits() {
    BookConceptionPlan::Fields fields;
    fields.book_name = QStringLiteral("月城之書");
    fields.genre = QStringLiteral("奇幻");
    fields.premise = QStringLiteral("少年在會吞噬記憶的月城中，尋找失蹤的姐姐。");
    fields.characters_text = bench_rows(BookConceptionService::MAX_CHARACTERS, [](int i) {
        return bench_character(i) + QStringLiteral("｜配角｜冷靜謹慎，說話很少｜查明月痕的真相｜在收容所長大，記得姐姐的歌｜人物%1：舊識").arg((i + 1) % 100);
    });
    fields.items_text = bench_rows(BookConceptionService::MAX_WORLD_ITEMS, [](int i) {
        return QStringLiteral("物品%1｜法器｜%2、%3｜斬斷一段記憶｜每用一次忘掉一個名字｜古城遺跡")
            .arg(i).arg(bench_character(i % 100), bench_character((i + 7) % 100));
    });
    fields.factions_text = bench_rows(BookConceptionService::MAX_WORLD_ITEMS, [](int i) {
        return QStringLiteral("勢力%1｜%2｜守護月城的夜晚｜地區%3｜%4、%5｜影盟")
            .arg(i).arg(bench_character(i % 100)).arg(i).arg(bench_character((i + 3) % 100), bench_character((i + 5) % 100));
    });
    fields.locations_text = bench_rows(BookConceptionService::MAX_WORLD_ITEMS, [](int i) {
        return QStringLiteral("地區%1｜北境｜高原與斷崖｜勢力%1｜月石與冰泉｜北門、南橋").arg(i);
    });
    fields.outline_text = bench_rows(BookConceptionService::MAX_OUTLINE_ITEMS, [](int i) {
        return QStringLiteral("第%1章 月光下的少年｜介紹主角與收容所｜神秘人追捕｜月痕首次發亮").arg(i + 1);
    });
    return BookConceptionPlan(std::move(fields));
}

BookConceptionAIProposal proposal_of(qsizetype field_chars) {
    ordered_json answer = ordered_json::object();
    answer["basic"] = {{"genre", "奇幻"}, {"target_reader", "青少年"}, {"premise", "少年尋找姐姐"}, {"theme", "記憶"}};
    answer["plot"] = {{"core_conflict", "月城吞噬記憶"}, {"opening", "收容所的夜"}, {"climax", "月蝕之戰"}, {"ending", "重逢"}};
    for (const AIConceptionCategory& category : AI_CONCEPTION_CATEGORIES) {
        if (!category.is_list) continue;
        ordered_json rows = ordered_json::array();
        for (int i = 0; i < BookConceptionAIEngine::MAX_LIST_ITEMS; ++i) {
            ordered_json row = ordered_json::object();
            for (const QString& field : category.fields) {
                const QString value = field == category.fields.first()
                                          ? category.label + QString::number(i)
                                          : QStringLiteral("月").repeated(field_chars);
                row[to_std(field)] = to_std(value);
            }
            rows.push_back(row);
        }
        answer[to_std(category.key)] = rows;
    }
    QStringList keys;
    for (const AIConceptionCategory& category : AI_CONCEPTION_CATEGORIES) keys << category.key;
    return BookConceptionAIEngine::normalize(answer, keys);
}

class YesPrompter : public Prompter {
public:
    bool question(QWidget*, const QString&, const QString&, bool) override { return true; }
};

void print(const char* what, const BenchClock& clock) {
    const BenchFigures elapsed = figures_of(clock.elapsed);
    const BenchFigures cpu = figures_of(clock.cpu);
    std::printf("%s\n  elapsed: median %8.3f ms, p95 %8.3f ms, max %8.3f ms\n  cpu:     median %8.3f ms, p95 %8.3f ms, max %8.3f ms\n",
                what, elapsed.median, elapsed.p95, elapsed.max, cpu.median, cpu.p95, cpu.max);
}

BenchClock time_creations() {
    const BookConceptionPlan plan = plan_at_the_limits();
    BenchClock clock;
    for (int i = 0; i < CREATIONS; ++i) {
        QTemporaryDir parent;
        clock.start();
        const QString book = BookConceptionService().create_book(parent.path(), plan);
        clock.stop();
        if (i == 0) {
            const qsizetype links = EntityLinkRepository(BookPaths(book).entity_links()).load_all().size();
            std::printf("book at the row limits: %lld links\n", static_cast<long long>(links));
        }
    }
    return clock;
}

BenchClock time_applies(qsizetype field_chars) {
    YesPrompter yes;
    set_prompter(&yes);
    BookConceptionDialog dialog;
    dialog.show();
    QApplication::processEvents();
    dialog.ai_proposal = proposal_of(field_chars);
    BenchClock clock;
    for (int i = 0; i < APPLIES; ++i) {
        dialog.tabs->setCurrentIndex(0);
        QApplication::processEvents();
        clock.start();
        dialog.apply_ai_proposal();
        QApplication::processEvents();  // the layout and paint of the tab it shows
        clock.stop();
    }
    if (dialog.outline_edit->toPlainText().count(QLatin1Char('\n')) != BookConceptionAIEngine::MAX_LIST_ITEMS - 1) {
        std::fprintf(stderr, "the proposal was not applied\n");
        std::exit(1);
    }
    set_prompter(nullptr);
    return clock;
}

}  // namespace

int main(int argc, char** argv) {
    OffscreenBenchApplication application(argc, argv);
    print("create_book at the row limits, read-back included", time_creations());
    print("apply a proposal of 40 rows a category, usual fields (20 characters)", time_applies(20));
    print("apply a proposal of 40 rows a category, fields of an answer at its size cap (190 characters)", time_applies(190));
    print("apply a proposal of 40 rows a category, every row field at 5,000 characters", time_applies(5000));
    return 0;
}
